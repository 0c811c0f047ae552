#include "mqttsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace zelvitor {

std::optional<MqttSettings> readMqttSettings(const QString& address, const QString& caFile,
                                             const QString& passwordFile, const QByteArray& passwordFromEnvironment,
                                             const QString& discovery, QString* error)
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
        QFile file(passwordFile);
        if (QFileInfo(passwordFile).permissions() & QFile::ReadOther)
            return fail(QCoreApplication::translate("Mqtt", "the password file \"%1\" can be read by every user of "
                                                            "this computer. Make it yours alone (chmod 600 \"%1\") "
                                                            "and start again.")
                            .arg(passwordFile));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QCoreApplication::translate("Mqtt", "cannot read the password file \"%1\": %2.")
                            .arg(passwordFile, file.errorString()));
        // The first line, without its line end; a password may hold blanks.
        QByteArray text = file.read(4096);
        const qsizetype lineEnd = text.indexOf('\n');
        if (lineEnd >= 0)
            text.truncate(lineEnd);
        if (text.endsWith('\r'))
            text.chop(1);
        if (text.isEmpty())
            return fail(QCoreApplication::translate(
                            "Mqtt", "the password file \"%1\" is empty; its first line is the password.")
                            .arg(passwordFile));
        settings.password = text;
    } else {
        settings.password = passwordFromEnvironment;
    }
    if (!settings.password.isEmpty() && settings.broker.user.isEmpty())
        return fail(QCoreApplication::translate(
            "Mqtt", "a password needs a user: write it into the address, mqtt://USER@HOST/PREFIX."));
    return settings;
}

} // namespace zelvitor
