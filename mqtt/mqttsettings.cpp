#include "mqttsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace zelvitor {

namespace {

// The first line of a file holding a password, without its line end; a
// password may hold blanks.
bool readFirstLine(const QString& path, QByteArray* line, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QCoreApplication::translate("Mqtt", "cannot read the password file \"%1\": %2.")
                     .arg(path, file.errorString());
        return false;
    }
    QByteArray text = file.read(4096);
    const qsizetype lineEnd = text.indexOf('\n');
    if (lineEnd >= 0)
        text.truncate(lineEnd);
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty()) {
        *error = QCoreApplication::translate("Mqtt", "the password file \"%1\" is empty; its first line is the "
                                                     "password.")
                     .arg(path);
        return false;
    }
    *line = text;
    return true;
}

} // namespace

std::optional<MqttSettings> readMqttSettings(const QString& address, const QString& caFile,
                                             const QString& passwordFile, const QString& credentialsDirectory,
                                             const QByteArray& passwordFromEnvironment, const QString& discovery,
                                             QString* error)
{
    const auto fail = [&](const QString& message) -> std::optional<MqttSettings> {
        *error = message;
        return std::nullopt;
    };
    MqttSettings settings;
    const auto broker = parseBrokerAddress(address, error);
    if (!broker)
        return std::nullopt;
    settings.broker = *broker;

    if (!caFile.isEmpty() && !settings.broker.tls)
        return fail(QCoreApplication::translate(
            "Mqtt", "--mqtt-ca is for a broker reached with TLS: write its address as mqtts://..."));
    settings.caFile = caFile;

    const QString onOff = discovery.trimmed().toLower();
    if (onOff == QLatin1String("off"))
        settings.discovery = false;
    else if (onOff.isEmpty() || onOff == QLatin1String("on"))
        settings.discovery = true;
    else
        return fail(
            QCoreApplication::translate("Mqtt", "--mqtt-discovery takes on or off, not \"%1\".").arg(discovery));

    if (!passwordFile.isEmpty()) {
        // As ssh with its keys: a secret others may read, or replace, is
        // no secret.
        struct stat info {};
        if (::stat(QFile::encodeName(passwordFile).constData(), &info) == 0 && (info.st_mode & 077) != 0)
            return fail(QCoreApplication::translate("Mqtt", "the password file \"%1\" is open to other users of "
                                                            "this computer (mode %2). Make it yours alone "
                                                            "(chmod 600 \"%1\") and start again.")
                            .arg(passwordFile, QString::number(info.st_mode & 0777, 8).rightJustified(4, u'0')));
        if (!readFirstLine(passwordFile, &settings.password, error))
            return std::nullopt;
    } else if (const QString credential = credentialsDirectory.isEmpty()
                   ? QString()
                   : QDir(credentialsDirectory).filePath(QLatin1String(kPasswordCredential));
               !credential.isEmpty() && QFileInfo::exists(credential)) {
        if (!readFirstLine(credential, &settings.password, error))
            return std::nullopt;
    } else {
        settings.password = passwordFromEnvironment;
    }
    if (!settings.password.isEmpty() && settings.broker.user.isEmpty())
        return fail(QCoreApplication::translate(
            "Mqtt", "a password needs a user: write it into the address, mqtt://USER@HOST/PREFIX."));
    return settings;
}

} // namespace zelvitor
