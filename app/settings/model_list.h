#pragma once
// One section of the speech-models pane as a list model: the rows it was last
// given, replaced whole when the set of models changes and updated in place otherwise.
#include <QAbstractListModel>

#include <vector>

#include "app/settings/model_rows.h"

namespace quorilo::app {

class ModelList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<ModelRow> rows);
    const ModelRow& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
    // The row of the model with this id; -1 when it is not listed.
    int indexOf(const std::string& modelId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ModelRow> rows_;
};

}  // namespace quorilo::app
