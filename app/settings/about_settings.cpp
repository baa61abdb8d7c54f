/*
 * Builds the pane in one pass: a flat button for each product page, then a form row with the
 * version and build. Nothing is refreshed after the constructor. A click goes to the context's
 * openUrl when one is set, otherwise to the desktop's handler.
 */
#include "app/settings/about_settings.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "app/settings/form.h"
#include "library/app_config.h"

namespace quorilo::app {

using library::AppConfig;

AboutSettings::AboutSettings(const SettingsContext& context, QWidget* parent) : QWidget(parent) {
    setObjectName("about");
    auto* page = new QVBoxLayout(this);
    auto* links = form::section(this);
    const struct {
        const char* key;
        const std::string& url;
    } rows[] = {
        {"privacy_policy", AppConfig::privacyURL()},
        {"terms", AppConfig::termsURL()},
        {"contact_support", AppConfig::supportURL()},
    };
    for (const auto& row : rows) {
        auto* button = new QPushButton(context.text(row.key), links);
        // The text key doubles as the object name, so renaming a key also changes the name the
        // button is found by.
        button->setObjectName(row.key);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // Drawn as the links they are.
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 2px; color: %1;")
                                  .arg(button->palette().color(QPalette::Link).name()));
        button->setToolTip(QString::fromStdString(row.url));
        // The address and openUrl are copied for the handler, because the rows table ends with
        // this constructor and clicks come later.
        const QUrl url(QString::fromStdString(row.url));
        const auto open = context.openUrl;
        // The handler's answer is not examined: a link it cannot open changes nothing here.
        connect(button, &QPushButton::clicked, this, [url, open] {
            if (open)
                open(url);
            else
                QDesktopServices::openUrl(url);
        });
        links->layout()->addWidget(button);
    }
    auto* version = new QFormLayout;
    auto* value = new QLabel(versionText(), links);
    value->setObjectName("version");
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->addRow(context.text("mac_version_label"), value);
    // The cast relies on form::section giving its box a QVBoxLayout; QLayout itself has no
    // addLayout.
    static_cast<QVBoxLayout*>(links->layout())->addLayout(version);
    page->addWidget(links);
    page->addStretch(1);
}

QString AboutSettings::versionText() {
    // Version 1.4 with build 27 reads "1.4 (27)".
    return QString::fromStdString(AppConfig::version()) + QStringLiteral(" (") +
           QString::number(AppConfig::build()) + QStringLiteral(")");
}

}  // namespace quorilo::app
