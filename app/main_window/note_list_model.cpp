/*
 * Presents running imports and the library's notes as one flat list, import rows first. refresh
 * rebuilds the note rows from the library or from a search, while noteChanged repaints a single
 * row when nothing that decides its place has changed. ids_ maps a note row to its id and rows_
 * maps back; both count without the import rows, so noteAt and rowOf shift by importRows().
 */
#include "app/main_window/note_list_model.h"

#include <algorithm>
#include <functional>

namespace quorilo::app {

using library::Note;

NoteListModel::NoteListModel(library::Library& library, QObject* parent)
    : QAbstractListModel(parent), library_(library) {
    connect(&library_, &library::Library::notesChanged, this, &NoteListModel::refresh);
    connect(&library_, &library::Library::noteChanged, this, [this](qint64 id) { noteChanged(id); });
    connect(&library_, &library::Library::searchIndexCompleted, this, [this] {
        // A search that was already complete gains nothing from the finished index, so the reset
        // is spared.
        if (!searchComplete_) refresh();
    });
    // A new transcript can make a note match the search, or stop matching.
    connect(&library_, &library::Library::transcriptVersionChanged, this, [this] {
        if (!query_.empty()) refresh();
    });
    refresh();
}

int NoteListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : importRows() + noteRows();
}

QVariant NoteListModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && index.row() < importRows()) {
        if (role == Qt::DisplayRole) return imports_[static_cast<size_t>(index.row())];
        if (role == ImportingRole) return true;
        return {};
    }
    const Note* n = index.isValid() ? noteAt(index.row()) : nullptr;
    if (!n) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(n->title);
        case IdRole:
            return QVariant::fromValue<qint64>(n->id);
        default:
            return {};
    }
}

Qt::ItemFlags NoteListModel::flags(const QModelIndex& index) const {
    // An import row is shown only: it cannot become current, selected or dragged.
    if (index.isValid() && index.row() < importRows()) return Qt::ItemNeverHasChildren;
    return QAbstractListModel::flags(index);
}

// Null for an import row, a row out of range or a note the library no longer has, so callers must
// check.
const Note* NoteListModel::noteAt(int row) const {
    row -= importRows();
    if (row < 0 || row >= noteRows()) return nullptr;
    return library_.lookup(ids_[static_cast<size_t>(row)]);
}

// With 2 import rows, the note stored at 3 is row 5. An id not listed gives -1.
int NoteListModel::rowOf(int64_t id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? -1 : importRows() + it->second;
}

void NoteListModel::setImports(std::vector<QString> names) {
    if (names == imports_) return;
    // Rows are inserted or removed at the end of the import block, so the note
    // rows keep their selection; the rest of the block is repainted.
    const int before = importRows();
    // During a search the imports take no rows, but their names are still stored. Going from 1
    // name to 3 inserts rows 1 and 2 and repaints row 0; going back removes the same two.
    const int after = query_.empty() ? static_cast<int>(names.size()) : 0;
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        imports_ = std::move(names);
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows({}, after, before - 1);
        imports_ = std::move(names);
        endRemoveRows();
    } else {
        imports_ = std::move(names);
    }
    if (const int kept = std::min(before, after); kept > 0) emit dataChanged(index(0), index(kept - 1));
}

void NoteListModel::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    refresh();
}

// Sums up what decides whether and where a note is listed. Title, memo and tags are hashed because
// a search may match them; the shift and the factor 31 make their order count.
NoteListModel::Placing NoteListModel::placingOf(const Note& n) {
    std::hash<std::string> h;
    size_t text = h(n.title) ^ (h(n.memo) << 1);
    for (const auto& tag : n.tags) text = text * 31 + h(tag);
    return Placing{n.pinned, n.createdAt, n.isLive(), text};
}

// A full reset, so views lose their selection; refreshed() follows once the new rows can be
// queried.
void NoteListModel::refresh() {
    std::vector<const Note*> rows;
    if (query_.empty()) {
        searchComplete_ = true;
        for (const auto& n : library_.notes())
            if (n.isLive()) rows.push_back(&n);
    } else {
        library::SearchResult found = library_.searchAvailable(query_);
        searchComplete_ = found.complete;
        rows.reserve(found.ids.size());
        for (int64_t id : found.ids)
            if (const Note* n = library_.lookup(id)) rows.push_back(n);
    }
    // Newest first, then the pinned notes ahead, each group keeping that order.
    std::stable_sort(rows.begin(), rows.end(), [](const Note* a, const Note* b) { return a->createdAt > b->createdAt; });
    std::stable_partition(rows.begin(), rows.end(), [](const Note* n) { return n->pinned; });

    beginResetModel();
    ids_.clear();
    ids_.reserve(rows.size());
    rows_.clear();
    rows_.reserve(rows.size());
    for (const Note* n : rows) {
        // The size before the push is the row the note is about to get.
        rows_.try_emplace(n->id, static_cast<int>(ids_.size()));
        ids_.push_back(n->id);
    }
    placings_.clear();
    placings_.reserve(library_.notes().size());
    // Covers unlisted notes too; otherwise each change to one of them would look unknown in
    // noteChanged and force a reset.
    for (const auto& n : library_.notes()) placings_.try_emplace(n.id, placingOf(n));
    endResetModel();
    emit refreshed();
}

// A change of progress from 0.4 to 0.5 leaves the placing equal and repaints one row; a new title
// or pin differs and goes through refresh, which also stores the new placing.
void NoteListModel::noteChanged(int64_t id) {
    const Note* n = library_.lookup(id);
    if (!n) return refresh();
    Placing now = placingOf(*n);
    auto it = placings_.find(id);
    if (it == placings_.end() || !(it->second == now)) return refresh();
    // Status, progress, preview, duration ...: the row stays where it is.
    int row = rowOf(id);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

}  // namespace quorilo::app
