#include "mqtttls.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace zelvitor {

namespace {

QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return QCoreApplication::translate("Mqtt", "unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

} // namespace

std::unique_ptr<MqttTls> MqttTls::create(const QString& host, const QString& caFile, QString* error)
{
    std::unique_ptr<MqttTls> tls(new MqttTls);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        *error = QCoreApplication::translate("Mqtt", "cannot set up TLS: %1").arg(openSslError());
        return nullptr;
    }
    tls->ctx_ = ctx;
    SSL_CTX_set_app_data(ctx, tls.get());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &MqttTls::verify);
    SSL_CTX_set_info_callback(ctx, &MqttTls::setServerName);

    const bool loaded = caFile.isEmpty()
        ? SSL_CTX_set_default_verify_paths(ctx) == 1
        : SSL_CTX_load_verify_locations(ctx, QFile::encodeName(caFile).constData(), nullptr) == 1;
    if (!loaded) {
        *error = QCoreApplication::translate("Mqtt", "cannot use the CA certificates in \"%1\": %2. Give a file of "
                                                     "PEM certificates with --mqtt-ca.")
                     .arg(caFile, openSslError());
        return nullptr;
    }

    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
        ? X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) == 1
        : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    if (!named) {
        *error = QCoreApplication::translate("Mqtt", "cannot check certificates for \"%1\": %2")
                     .arg(host, openSslError());
        return nullptr;
    }
    return tls;
}

MqttTls::~MqttTls()
{
    // libmosquitto holds a reference of its own while it uses the context.
    if (ctx_) {
        SSL_CTX_set_app_data(ctx_, nullptr);
        SSL_CTX_free(ctx_);
    }
}

QString MqttTls::takeVerifyError()
{
    const QString why = QString::fromStdString(verifyError_);
    verifyError_.clear();
    return why;
}

int MqttTls::verify(int ok, X509_STORE_CTX* store)
{
    if (!ok) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* tls = ssl ? static_cast<MqttTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
        if (tls && tls->verifyError_.empty())
            tls->verifyError_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return ok;
}

void MqttTls::setServerName(const SSL* ssl, int where, int)
{
    // libmosquitto names the address it connects to; before the first
    // message of the handshake is built, name the host of --mqtt instead
    // (or none for an address, which SNI does not carry).
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    SSL* s = const_cast<SSL*>(ssl);
    const char* name = X509_VERIFY_PARAM_get0_host(SSL_get0_param(s), 0);
    SSL_set_tlsext_host_name(s, name);
}

} // namespace zelvitor
