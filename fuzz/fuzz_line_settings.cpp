// The line settings parser on any typed text: it either gives settings that
// read the same when written out again and when blanks stand around the
// fields, or refuses with an InvalidSettings error that quotes the text.
#include "commcontrol.h"
#include "fuzz_support.h"

#include <QStringList>

using namespace zelvitor;

namespace {

QString parityLetter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::NoParity:
        return QStringLiteral("n");
    case QSerialPort::EvenParity:
        return QStringLiteral("e");
    case QSerialPort::OddParity:
        return QStringLiteral("o");
    case QSerialPort::MarkParity:
        return QStringLiteral("m");
    case QSerialPort::SpaceParity:
        return QStringLiteral("s");
    }
    fuzz::fail("parity %d is none of the five", int(parity));
}

QString stopText(QSerialPort::StopBits stop)
{
    switch (stop) {
    case QSerialPort::OneStop:
        return QStringLiteral("1");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    }
    fuzz::fail("stop bits %d are none of the three", int(stop));
}

std::optional<LineSettings> parse(QStringView text)
{
    try {
        return parseLineSettings(text);
    } catch (const SerialError& e) {
        if (e.kind() != SerialError::Kind::InvalidSettings)
            fuzz::fail("%s was refused with kind %d", fuzz::show(text).c_str(), int(e.kind()));
        if (!fuzz::quotes(serialErrorText(e, {}), e.what(), text))
            fuzz::fail("the refusal of %s does not quote it: %s", fuzz::show(text).c_str(), e.what());
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const QString text = in.text();
    const std::optional<LineSettings> s = parse(text);
    if (!s)
        return 0;

    if (s->baudRate <= 0)
        fuzz::fail("%s gave the baud rate %d", fuzz::show(text).c_str(), s->baudRate);
    if (s->dataBits < QSerialPort::Data5 || s->dataBits > QSerialPort::Data8)
        fuzz::fail("%s gave %d data bits", fuzz::show(text).c_str(), int(s->dataBits));

    const QString written = QStringLiteral("%1,%2,%3,%4")
                                .arg(s->baudRate)
                                .arg(parityLetter(s->parity))
                                .arg(int(s->dataBits))
                                .arg(stopText(s->stopBits));
    const std::optional<LineSettings> again = parse(written);
    if (!again || !(*again == *s))
        fuzz::fail("%s was accepted but its settings written out, %s, read differently", fuzz::show(text).c_str(),
                   fuzz::show(written).c_str());

    QStringList fields = text.split(u',');
    for (QString& field : fields)
        field = QStringLiteral(" \t") + field + QStringLiteral("  ");
    const QString spaced = fields.join(u',');
    const std::optional<LineSettings> padded = parse(spaced);
    if (!padded || !(*padded == *s))
        fuzz::fail("blanks around the fields of %s changed the settings", fuzz::show(text).c_str());
    return 0;
}
