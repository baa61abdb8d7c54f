/*
 * Holds the rows of a flat list and serves their name, notes and detail to the view through the
 * standard roles. Whoever needs the rest of a row, such as the delegate, takes it through row().
 */
#include "app/settings/model_list.h"

#include <algorithm>

namespace quorilo::app {

void ModelList::setRows(std::vector<ModelRow> rows) {
    // The four-iterator form also compares the lengths, so an added or removed model counts as a
    // change.
    const bool sameModels = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                       [](const ModelRow& a, const ModelRow& b) { return a.model == b.model; });
    // A reset drops the view's selection and persistent indexes, so mere progress updates take the
    // other path.
    if (!sameModels) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    rows_ = std::move(rows);
    // An empty list has no last row to name.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int ModelList::indexOf(const std::string& modelId) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].model.id() == modelId) return static_cast<int>(i);
    return -1;
}

int ModelList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ModelList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ModelRow& r = row(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.name;
        case Qt::ToolTipRole:
            return QString::fromStdString(r.model.notes);
        case Qt::AccessibleDescriptionRole:
            return r.detail;
        default:
            return {};
    }
}

}  // namespace quorilo::app
