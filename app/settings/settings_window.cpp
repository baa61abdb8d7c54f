#include "app/settings/settings_window.h"

#include <QComboBox>
#include <QIcon>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/settings/about_settings.h"
#include "app/settings/general_settings.h"
#include "app/settings/mac_models_view.h"
#include "app/settings/meeting_settings.h"
#include "app/toast_overlay.h"
#include "library/localization.h"
#include "library/prefs.h"

namespace quorilo::app {

SettingsWindow::SettingsWindow(SettingsContext context, QWidget* parent)
    : QDialog(parent), c_(std::move(context)), uiLanguages_(c_.localizer.localizations()) {
    setObjectName("settings");
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    build();
    new ToastOverlay(c_.router, this);
    // Queued: the language picker that made the change must not be deleted
    // while it is still delivering its own signal.
    connect(&c_.prefs, &library::Prefs::languageChanged, this, [this] {
        if (rebuildQueued_) return;
        rebuildQueued_ = true;
        QMetaObject::invokeMethod(this, &SettingsWindow::rebuild, Qt::QueuedConnection);
    });
}

void SettingsWindow::build() {
    setWindowTitle(c_.text("st_settings"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->setDocumentMode(true);
    // Each tab's icon from the desktop theme, else the closest of the style's own.
    const struct {
        const char* key;
        const char* icon;
        QStyle::StandardPixmap fallback;
        QWidget* pane;
    } panes[] = {
        {"mac_section_meetings", "call-start", QStyle::SP_MediaVolume, new MeetingSettings(c_, tabs_)},
        {"mac_section_general", "preferences-system", QStyle::SP_FileDialogDetailedView,
         new GeneralSettings(c_, uiLanguages_, tabs_)},
        {"models", "cpu", QStyle::SP_DriveHDIcon, new MacModelsView(c_, tabs_)},
        {"about", "help-about", QStyle::SP_MessageBoxInformation, new AboutSettings(c_, tabs_)},
    };
    for (const auto& p : panes)
        tabs_->addTab(p.pane, QIcon::fromTheme(p.icon, style()->standardIcon(p.fallback)), c_.text(p.key));
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, tabs_);
}

void SettingsWindow::rebuild() {
    rebuildQueued_ = false;
    const int shown = tabs_->currentIndex();
    // The control that had the keyboard goes with the old panes; its
    // counterpart takes it, else the language picker that made the change.
    QWidget* focused = focusWidget();
    const QString focusName = focused && tabs_->isAncestorOf(focused) ? focused->objectName() : QString();
    delete tabs_;
    build();
    tabs_->setCurrentIndex(shown);
    QWidget* next = focusName.isEmpty() ? nullptr : tabs_->findChild<QWidget*>(focusName);
    if (!next) next = tabs_->findChild<QComboBox*>(QStringLiteral("interfaceLanguage"));
    if (next && tabs_->currentWidget()->isAncestorOf(next)) next->setFocus(Qt::OtherFocusReason);
    emit interfaceLanguageChanged();
}

void SettingsWindow::showTab(Tab tab) { tabs_->setCurrentIndex(tab); }

}  // namespace quorilo::app
