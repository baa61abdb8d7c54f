#pragma once
// One running program per user: the first instance listens on a local socket
// in the user's runtime folder; a later launch tells it to bring its main
// window forward and ends.
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quorilo::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name`: the socket's path; empty for $XDG_RUNTIME_DIR/quorilo.socket
    // (else a per-user name in the temporary folder).
    explicit SingleInstance(QString name = {}, QObject* parent = nullptr);

    // True when this is the first instance (it now listens); false when another
    // one answered and was asked to come forward.
    bool claim();

    static QString defaultName();

signals:
    // Another launch asked this instance to show itself.
    void activationRequested();

private:
    QString name_;
    QLocalServer server_;
};

}  // namespace quorilo::app
