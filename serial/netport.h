#pragma once

#include "commcontrol.h"
#include "rfc2217.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTcpSocket>
#include <QTimer>

namespace zelvitor {

// A serial port reached over the network: a raw TCP stream (tcp://HOST:PORT)
// such as a serial device server passes through, or a Telnet connection that
// takes the line settings (rfc2217://HOST:PORT).
struct NetworkAddress {
    enum class Protocol { Raw, Rfc2217 };
    Protocol protocol = Protocol::Raw;
    QString host;
    quint16 port = 0;

    // The address as the user gives it; an IPv6 host in brackets.
    QString text() const;
    // The same host and port as a raw stream.
    NetworkAddress asRaw() const { return {Protocol::Raw, host, port}; }
};

// Whether a port text names a network port: it starts with "tcp://" or
// "rfc2217://" (any case, blanks around allowed).
bool isNetworkPortText(QStringView text);
// The address in such a text. Throws SerialError (InvalidPortNumber),
// quoting the text, when it is not exactly SCHEME://HOST:PORT.
NetworkAddress parseNetworkAddress(QStringView text);
// The line settings as RFC 2217 sends them.
ComPortSettings comPortSettings(const LineSettings& settings);

// One network port on a QTcpSocket. Opening returns at once and never waits
// on the network; connecting (the host name lookup included) may take up to
// the connect timeout, and an RFC 2217 server has the settings timeout to
// confirm the settings. Whatever fails from then on, or ends the connection,
// comes once as lost() with the port already closed.
class NetworkPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kSettingsTimeoutMs = 5000;

    explicit NetworkPort(QObject* parent = nullptr);
    ~NetworkPort() override;

    void setAddress(const NetworkAddress& address);
    NetworkAddress address() const { return address_; }
    void setTimeouts(int connectMs, int settingsMs);

    // Starts connecting; an open port stays as it is. Messages end with
    // retryAdvice ("press Open again").
    void open(const LineSettings& settings, const QString& settingsText, const QString& retryAdvice);
    // Closes at once, without lost().
    void close();
    bool isOpen() const { return state_ != State::Closed; }
    // Connected and, for RFC 2217, the settings confirmed.
    bool isReady() const { return state_ == State::Ready; }

    // RFC 2217: asks the server for these settings now; a refusal closes
    // the port and comes as lost(). A raw stream has the server's settings.
    void setSettings(const LineSettings& settings, const QString& settingsText);

    // The serial data received and not yet taken.
    QByteArray readAll();

signals:
    void readyRead();
    // Connected and, for RFC 2217, the settings confirmed.
    void ready();
    // The connection could not be made, the server refused the settings, or
    // the connection ended. `opening` tells the first two (the port could
    // not be opened) from a loss of a port that was reading.
    void lost(const QString& message, bool opening);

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
    void fail(const QString& message, bool opening);
    QString where() const;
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
    QString retryAdvice_;
    int connectTimeoutMs_ = kConnectTimeoutMs;
    int settingsTimeoutMs_ = kSettingsTimeoutMs;
    bool everReady_ = false;
    bool inOpen_ = false;
    quint64 generation_ = 0;
};

} // namespace zelvitor
