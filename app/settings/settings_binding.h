#pragma once
// Two-way bindings between a control and an observable property of a service
// object: the control shows the property, a change by the user calls its setter
// at once, and a change made anywhere else shows at once. The control's own
// echo of a property change never calls the setter again.
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include <string>

namespace quorilo::app {

template <class Service, class Changed>
void bindSwitch(QCheckBox* box, Service& service, bool (Service::*get)() const, void (Service::*set)(bool),
                Changed changed) {
    box->setChecked((service.*get)());
    QObject::connect(box, &QCheckBox::toggled, box, [&service, set](bool on) { (service.*set)(on); });
    QObject::connect(&service, changed, box, [box, &service, get] {
        const QSignalBlocker quiet(box);
        box->setChecked((service.*get)());
    });
}

// Shows the entry whose data is `value`; none when no entry has it (the stored
// value stays stored until the user chooses an entry).
inline void showChoice(QComboBox* combo, const std::string& value) {
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(combo->findData(QString::fromStdString(value)));
}

// The combo's entries carry their values as item data (QString).
template <class Service, class Get, class Changed>
void bindChoice(QComboBox* combo, Service& service, Get get, void (Service::*set)(const std::string&),
                Changed changed) {
    showChoice(combo, (service.*get)());
    QObject::connect(combo, &QComboBox::activated, combo, [combo, &service, set](int index) {
        (service.*set)(combo->itemData(index).toString().toStdString());
    });
    QObject::connect(&service, changed, combo, [combo, &service, get] { showChoice(combo, (service.*get)()); });
}

}  // namespace quorilo::app
