/*
 * Keeps one message box in step with the model that waits for consent. follow() runs at
 * construction and on each cellularAskChanged: it opens a box, retitles the open one, or closes it
 * once nothing waits. The user's answer goes back through confirmCellular or dismissCellular.
 */
#include "app/settings/cellular_download_alert.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/settings/form.h"
#include "transcription/speech_models.h"

namespace quorilo::app {

using transcription::SpeechModels;

CellularDownloadAlert::CellularDownloadAlert(const SettingsContext& context, QWidget* window)
    : QObject(window), c_(context), window_(window) {
    connect(&c_.speechModels, &SpeechModels::cellularAskChanged, this, &CellularDownloadAlert::follow);
    // The signal reports later changes only, so a model already waiting is picked up here.
    follow();
}

CellularDownloadAlert::~CellularDownloadAlert() {
    // The box is a child of the window, not of this object; the QPointer is null if the window has
    // already deleted it.
    if (box_) box_->deleteLater();
}

QMessageBox* CellularDownloadAlert::dialog() const { return box_; }

void CellularDownloadAlert::follow() {
    const auto& waiting = c_.speechModels.cellularAsk();
    if (!waiting) {
        // Answered, or cleared elsewhere: the question is gone.
        if (auto* box = box_.data()) {
            // Cleared before close(), which emits finished: the handler then sees another box_ and
            // does not take this closing for the user's refusal.
            box_ = nullptr;
            box->close();
            box->deleteLater();
        }
        return;
    }
    const QString title = QString::fromStdString(SpeechModels::alertTitle(waiting));
    if (!box_) {
        auto* box = new QMessageBox(window_);
        box->setObjectName("cellularDownload");
        box->setIcon(QMessageBox::Question);
        box->setInformativeText(c_.text("tr_err_wifi_required"));
        auto* download = box->addButton(c_.text("download"), QMessageBox::AcceptRole);
        download->setObjectName("download");
        box->addButton(c_.text("cancel"), QMessageBox::RejectRole)->setObjectName("cancel");
        box->setDefaultButton(download);
        connect(box, &QMessageBox::finished, this, [this, box, download] {
            if (box_ != box) return;
            box_ = nullptr;
            box->deleteLater();
            // The box can still be asked here, since deleteLater waits for the event loop.
            if (box->clickedButton() == download)
                c_.speechModels.confirmCellular();  // installs it when it fits, skipping the Wi-Fi rule
            else
                c_.speechModels.dismissCellular();
        });
        box_ = box;
        box->open();
    }
    box_->setWindowTitle(title);
    box_->setText(title);
    form::plainTexts(box_);
}

}  // namespace quorilo::app
