#pragma once
// The sidebar's notes: the library's untrashed notes, or those matching the
// search text, pinned first and newest first. One row per note id; a change of
// one note repaints its row, and only a change that can move it or take it out
// of the list recomputes the list. Above the notes, while the search field is
// empty, one row per file being imported: not a note, never selectable.
#include <QAbstractListModel>
#include <QTimer>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/library.h"

namespace quorilo::app {

class NoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // IdRole: the note's id (none on an import row); ImportingRole: true on an import row.
    enum Role { IdRole = Qt::UserRole + 1, ImportingRole };

    explicit NoteListModel(library::Library& library, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The search field's text, as typed (not trimmed).
    void setQuery(const std::string& query);
    const std::string& query() const { return query_; }

    // The names of the files being imported now, shown above the notes.
    void setImports(std::vector<QString> names);
    int importRows() const { return query_.empty() ? static_cast<int>(imports_.size()) : 0; }
    int noteRows() const { return static_cast<int>(ids_.size()); }

    // The note a row shows, in place in the library (valid until its next change).
    const library::Note* noteAt(int row) const;
    int rowOf(int64_t id) const;
    const std::vector<int64_t>& ids() const { return ids_; }

signals:
    // The rows were recomputed (after a reset); the view restores its selection.
    void refreshed();

private:
    // What decides a note's place in the list and whether a search finds it.
    struct Placing {
        bool pinned = false;
        library::Date createdAt{};
        bool live = true;
        size_t textHash = 0;
        bool operator==(const Placing&) const = default;
    };
    static Placing placingOf(const library::Note& n);
    void refresh();
    void noteChanged(int64_t id);

    library::Library& library_;
    std::string query_;
    std::vector<QString> imports_;
    std::vector<int64_t> ids_;
    std::unordered_map<int64_t, int> rows_;
    std::unordered_map<int64_t, Placing> placings_;
    bool searchComplete_ = true;
};

}  // namespace quorilo::app
