#pragma once

#include "commcontrol.h"
#include "portaddress.h"
#include "rfc2217.h"
#include "serialerror.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace zelvitor {

// The line settings as RFC 2217 sends them.
ComPortSettings comPortSettings(const LineSettings& settings);

// One network port on a QTcpSocket. Opening returns at once and never waits
// on the network; connecting (the host name lookup included) may take up to
// the connect timeout, and an RFC 2217 server has the settings timeout to
// confirm the settings. Then comes exactly one of: ready(), the port is
// usable; openFailed(), it could not be opened. A ready port that ends
// comes once as lost(). The port is closed when either failure is emitted.
//
// What a server can make it hold is bounded, whatever the server does: the
// socket buffers one chunk of what came, the serial data not yet taken is
// cut to its newest part, and a server that leaves more than
// kMaxPendingOutput of our answers unread (as one that repeats Telnet
// requests without reading) is dropped as a failure.
class NetworkPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kSettingsTimeoutMs = 5000;
    // At most this much of what came is held by the socket and taken at once.
    static constexpr qint64 kReadChunk = 64 * 1024;
    // At most this much serial data waits for readAll(); older is dropped.
    static constexpr qsizetype kMaxUnread = 64 * 1024;
    // At most this much may wait to be written that the system would not take.
    static constexpr qint64 kMaxPendingOutput = 64 * 1024;

    explicit NetworkPort(QObject* parent = nullptr);
    ~NetworkPort() override;

    void setAddress(const NetworkAddress& address);
    NetworkAddress address() const { return address_; }
    void setTimeouts(int connectMs, int settingsMs);

    // Starts connecting; an open port stays as it is.
    void open(const LineSettings& settings, const QString& settingsText);
    // Closes at once, without a signal.
    void close();
    // Connecting, negotiating or ready.
    bool isOpen() const { return state_ != State::Closed; }
    // Connected and, for RFC 2217, the settings confirmed.
    bool isReady() const { return state_ == State::Ready; }

    // RFC 2217: asks the server for these settings now; a refusal closes
    // the port and comes as openFailed(): it answers the opening that asked
    // for them. A raw stream has the server's settings.
    void setSettings(const LineSettings& settings, const QString& settingsText);

    // The serial data received and not yet taken (its newest kMaxUnread
    // bytes when more came meanwhile).
    QByteArray readAll();

signals:
    void readyRead();
    // Connected and, for RFC 2217, the settings confirmed.
    void ready();
    // The connection could not be made, or the server refused the settings
    // or did not confirm them.
    void openFailed(const zelvitor::SerialError& error);
    // The connection of a ready port ended, the server withdrew the COM
    // port option it had agreed to, or it left too much unread.
    void lost(const zelvitor::SerialError& error);

private:
    enum class State { Closed, Connecting, Negotiating, Ready };

    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onDeadline();
    // Takes bytes from the server; false when that closed the port.
    bool take(const QByteArray& bytes);
    bool handle(const Rfc2217Event& event);
    // Writes to the server; false when that closed the port: the server
    // left more than kMaxPendingOutput unread.
    bool send(const QByteArray& bytes);
    void keepData(const QByteArray& bytes);
    // A failure of this port; a loss when `opening` is false.
    SerialError error(SerialError::Kind kind, SerialError::Reason reason) const;
    void fail(const SerialError& error, bool opening);
    // The server's last line of text before it confirmed the settings, as
    // a message can quote it; empty when there was none.
    QString lastWords() const;

    QTcpSocket socket_ {this};
    QTimer deadline_;
    NetworkAddress address_;
    Rfc2217Client client_;
    State state_ = State::Closed;
    QByteArray data_;
    QByteArray beforeReady_; // the end of what came before the settings were confirmed
    QString settingsText_;
    int connectTimeoutMs_ = kConnectTimeoutMs;
    int settingsTimeoutMs_ = kSettingsTimeoutMs;
    bool everReady_ = false;
    bool inOpen_ = false;
    quint64 generation_ = 0;
};

} // namespace zelvitor
