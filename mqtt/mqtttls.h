// TLS for mqtts://: the client context handed to libmosquitto. The library
// connects to an address looked up beforehand (so that it never waits for a
// name server), so the context itself checks the broker's certificate
// against the host name of --mqtt and names that host in the handshake (SNI).
#pragma once

#include <QString>

#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace zelvitor {

class MqttTls {
public:
    // A context that trusts the certificates in caFile (the system's when
    // empty) and accepts only a certificate for `host`, a name or an address.
    // Nothing, with a message, when the CA file cannot be used.
    static std::unique_ptr<MqttTls> create(const QString& host, const QString& caFile, QString* error);
    ~MqttTls();
    MqttTls(const MqttTls&) = delete;
    MqttTls& operator=(const MqttTls&) = delete;

    ssl_ctx_st* context() const { return ctx_; }
    // Why the broker's certificate was last refused, and forgets it; empty
    // when it was not.
    QString takeVerifyError();

private:
    MqttTls() = default;
    static int verify(int ok, x509_store_ctx_st* store);
    static void setServerName(const ssl_st* ssl, int where, int ret);

    ssl_ctx_st* ctx_ = nullptr;
    std::string verifyError_;
};

} // namespace zelvitor
