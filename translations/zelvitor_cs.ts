<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>App</name>
    <message>
        <source>reading a simulated sensor on %1</source>
        <translation>čtu simulované čidlo na %1</translation>
    </message>
    <message>
        <source>reading %1</source>
        <translation>čtu %1</translation>
    </message>
    <message>
        <source>not reading: %1</source>
        <translation>nečtu: %1</translation>
    </message>
    <message>
        <source>cannot open a window: %1
zelvitor: run &quot;zelvitor --console&quot; to read the sensor in a terminal.</source>
        <translation>nelze otevřít okno: %1
zelvitor: v terminálu čte čidlo příkaz „zelvitor --console“.</translation>
    </message>
</context>
<context>
    <name>Dispatch</name>
    <message>
        <source>An unexpected internal error occurred.</source>
        <translation>Nastala neočekávaná vnitřní chyba.</translation>
    </message>
</context>
<context>
    <name>Options</name>
    <message>
        <source>Exit status:
  0  ended by Ctrl+C, SIGTERM or SIGHUP, or the reader of the output went away
  1  a bad option or setting, a port that cannot be opened, or no display
  2  the port went away while reading (console)
  3  a reading could not be written to standard output (console)</source>
        <translation>Návratový kód:
  0  ukončeno klávesami Ctrl+C, signálem SIGTERM nebo SIGHUP, nebo čtenář výstupu skončil
  1  chybná volba nebo nastavení, port nejde otevřít, nebo chybí displej
  2  port zmizel během čtení (konzole)
  3  odečet nešlo zapsat na standardní výstup (konzole)</translation>
    </message>
    <message>
        <source>Shows the temperature a sensor device sends over a serial port.
Without --console it opens a window; type the settings and the port there and press Open.</source>
        <translation>Zobrazuje teplotu, kterou čidlo posílá po sériovém portu.
Bez --console otevře okno; tam zadejte nastavení a port a stiskněte Open.</translation>
    </message>
    <message>
        <source>Show this help and end.</source>
        <translation>Zobrazí tuto nápovědu a skončí.</translation>
    </message>
    <message>
        <source>Show the version and end.</source>
        <translation>Zobrazí verzi a skončí.</translation>
    </message>
    <message>
        <source>No window: open the port at once and print each reading on its own line. Ends on Ctrl+C.</source>
        <translation>Bez okna: hned otevře port a každý odečet vypíše na samostatný řádek. Končí klávesami Ctrl+C.</translation>
    </message>
    <message>
        <source>Line settings: baud,parity,data bits,stop bits (default %1).</source>
        <translation>Nastavení linky: rychlost,parita,datové bity,stop bity (výchozí %1).</translation>
    </message>
    <message>
        <source>Port number (1 is the first serial port) or a device path such as /dev/ttyUSB0 (default %1).</source>
        <translation>Číslo portu (1 je první sériový port) nebo cesta k zařízení, např. /dev/ttyUSB0 (výchozí %1).</translation>
    </message>
    <message>
        <source>Quiet time in milliseconds that ends a reading sent without a line end (default %1).</source>
        <translation>Doba klidu v milisekundách, která ukončí odečet poslaný bez konce řádku (výchozí %1).</translation>
    </message>
    <message>
        <source>Read a simulated sensor instead of a device.</source>
        <translation>Čte simulované čidlo místo zařízení.</translation>
    </message>
    <message>
        <source>Only 15 digits whose first four groups are at most 255 are readings; other text of 15 characters is ignored.</source>
        <translation>Odečtem je jen 15 číslic, jejichž první čtyři skupiny jsou nejvýše 255; jiný text o 15 znacích se přeskočí.</translation>
    </message>
    <message>
        <source>Console: print each received text that is no frame to standard error, escaped, with its length.</source>
        <translation>Konzole: každý přijatý text, který není rámcem, vypíše na standardní chybový výstup v escapované podobě a s délkou.</translation>
    </message>
    <message>
        <source> Run &quot;zelvitor --help&quot; for the options.</source>
        <translation> Volby vypíše „zelvitor --help“.</translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot;; the port is given with --port. Run &quot;zelvitor --help&quot; for the options.</source>
        <translation>nečekaný argument „%1“; port se zadává volbou --port. Volby vypíše „zelvitor --help“.</translation>
    </message>
    <message>
        <source>--gap takes a whole number of milliseconds from 1 to 60000, not &quot;%1&quot;.</source>
        <translation>--gap přijímá celý počet milisekund od 1 do 60000, ne „%1“.</translation>
    </message>
</context>
<context>
    <name>zelvitor::CommControl</name>
    <message>
        <source>Cannot use the line settings &quot;%1&quot;: %2. %3</source>
        <translation>Nastavení linky „%1“ nelze použít: %2. %3</translation>
    </message>
    <message>
        <source>Type them as baud rate, parity, data bits, stop bits, for example 9600,n,8,1.</source>
        <translation>Zadejte je jako rychlost, paritu, datové bity a stop bity, například 9600,n,8,1.</translation>
    </message>
    <message>
        <source>No serial ports were found on this computer; connect the sensor and check that it appears.</source>
        <translation>Na tomto počítači nebyl nalezen žádný sériový port; připojte čidlo a ověřte, že se objeví.</translation>
    </message>
    <message>
        <source>Serial ports on this computer: %1.</source>
        <translation>Sériové porty na tomto počítači: %1.</translation>
    </message>
    <message>
        <source>it has 1 field instead of 4</source>
        <translation>má 1 pole místo 4</translation>
    </message>
    <message numerus="yes">
        <source>it has %n fields instead of 4</source>
        <translation>
            <numerusform>má %n pole místo 4</numerusform>
            <numerusform>má %n pole místo 4</numerusform>
            <numerusform>má %n polí místo 4</numerusform>
        </translation>
    </message>
    <message>
        <source>the baud rate &quot;%1&quot; is not a positive whole number</source>
        <translation>rychlost „%1“ není kladné celé číslo</translation>
    </message>
    <message>
        <source>the parity &quot;%1&quot; is not one of n, e, o, m, s</source>
        <translation>parita „%1“ není žádná z n, e, o, m, s</translation>
    </message>
    <message>
        <source>the data bits &quot;%1&quot; are not 5, 6, 7 or 8</source>
        <translation>datové bity „%1“ nejsou 5, 6, 7 ani 8</translation>
    </message>
    <message>
        <source>1.5 stop bits cannot be used on this system; use 1 or 2</source>
        <translation>1.5 stop bitu nelze na tomto systému použít; použijte 1 nebo 2</translation>
    </message>
    <message>
        <source>the stop bits &quot;%1&quot; are not 1, 1.5 or 2</source>
        <translation>stop bity „%1“ nejsou 1, 1.5 ani 2</translation>
    </message>
    <message>
        <source>%1 is not a valid port number. Type the number of the serial port (1 for the first) or a device path such as /dev/ttyUSB0.</source>
        <translation>%1 není platné číslo portu. Zadejte číslo sériového portu (1 pro první) nebo cestu k zařízení, např. /dev/ttyUSB0.</translation>
    </message>
    <message>
        <source>No device path was given. Type a port number or a path such as /dev/ttyUSB0.</source>
        <translation>Nebyla zadána cesta k zařízení. Zadejte číslo portu nebo cestu, např. /dev/ttyUSB0.</translation>
    </message>
    <message>
        <source>port %1 (%2)</source>
        <translation>port %1 (%2)</translation>
    </message>
    <message>
        <source>%1 cannot run with the line settings &quot;%2&quot;: it refused %3. Use settings that the device supports.</source>
        <translation>Nastavení linky „%2“ nelze na %1 použít, port odmítl %3. Použijte nastavení, které zařízení podporuje.</translation>
    </message>
    <message>
        <source>the baud rate %1</source>
        <translation>rychlost %1</translation>
    </message>
    <message>
        <source>the parity</source>
        <translation>paritu</translation>
    </message>
    <message>
        <source>%1 data bits</source>
        <translation>%1 datových bitů</translation>
    </message>
    <message>
        <source>the stop bits</source>
        <translation>stop bity</translation>
    </message>
    <message>
        <source>Cannot open %1: there is no such device. %2 Check the port number and that the sensor is plugged in.</source>
        <translation>Nelze otevřít %1: takové zařízení neexistuje. %2 Zkontrolujte číslo portu a že je čidlo připojeno.</translation>
    </message>
    <message>
        <source>Cannot open %1: permission denied. Ask an administrator to let your user use it (usually by adding you to the group &quot;dialout&quot;), then log out and in again.</source>
        <translation>Nelze otevřít %1: přístup odepřen. Požádejte správce, aby jej vašemu uživateli zpřístupnil (obvykle přidáním do skupiny „dialout“), pak se odhlaste a znovu přihlaste.</translation>
    </message>
    <message>
        <source>Cannot open %1: permission denied. Your user must be in the group that owns the device, &quot;%2&quot;: run &quot;sudo usermod -aG %2 $USER&quot;, then log out and in again.</source>
        <translation>Nelze otevřít %1: přístup odepřen. Váš uživatel musí být ve skupině „%2“, která zařízení vlastní: spusťte „sudo usermod -aG %2 $USER“, pak se odhlaste a znovu přihlaste.</translation>
    </message>
    <message>
        <source>Cannot open %1: it is busy or locked by another program. Close the other program that uses the port, then %2.</source>
        <translation>Nelze otevřít %1: je obsazen nebo zamčen jiným programem. Ukončete druhý program, který port používá, a pak %2.</translation>
    </message>
    <message>
        <source>Cannot open %1: %2. Check that the device is connected and is a serial port.</source>
        <translation>Nelze otevřít %1: %2. Zkontrolujte, že je zařízení připojeno a že je to sériový port.</translation>
    </message>
    <message>
        <source>the system gave no reason</source>
        <translation>systém neuvedl důvod</translation>
    </message>
    <message>
        <source> (the system says: %1)</source>
        <translation> (systém hlásí: %1)</translation>
    </message>
    <message>
        <source>Lost %1: the device went away or stopped answering%2. Check the cable or plug the device back in, then %3.</source>
        <translation>Ztraceno spojení: %1 – zařízení zmizelo nebo přestalo odpovídat%2. Zkontrolujte kabel nebo zařízení znovu připojte a pak %3.</translation>
    </message>
    <message>
        <source>press Open again</source>
        <translation>znovu stiskněte Open</translation>
    </message>
</context>
<context>
    <name>zelvitor::ConsoleSession</name>
    <message>
        <source>run the command again</source>
        <translation>spusťte příkaz znovu</translation>
    </message>
    <message>
        <source>reading %1 at %2; Ctrl+C ends.</source>
        <translation>čtu %1 s nastavením %2; Ctrl+C ukončí.</translation>
    </message>
    <message>
        <source>cannot write the reading to standard output: %1. Check where the output goes (a full disk, a closed file), then run the command again.</source>
        <translation>odečet nelze zapsat na standardní výstup: %1. Zkontrolujte, kam výstup směřuje (plný disk, zavřený soubor), a pak spusťte příkaz znovu.</translation>
    </message>
    <message>
        <source>no frame, length %1: &quot;%2&quot;</source>
        <translation>není rámec, délka %1: „%2“</translation>
    </message>
</context>
<context>
    <name>zelvitor::Form1</name>
    <message>
        <source>Cannot open the port</source>
        <translation>Port nelze otevřít</translation>
    </message>
    <message>
        <source>Port lost</source>
        <translation>Port ztracen</translation>
    </message>
    <message>
        <source>Not current since %1: %2</source>
        <translation>Není aktuální od %1: %2</translation>
    </message>
</context>
<context>
    <name>zelvitor::PortLink</name>
    <message>
        <source>The port &quot;%1&quot; %2. Type the number of the serial port (1 for the first) or a device path such as /dev/ttyUSB0.</source>
        <translation>Port „%1“ %2. Zadejte číslo sériového portu (1 pro první) nebo cestu k zařízení, např. /dev/ttyUSB0.</translation>
    </message>
    <message>
        <source>is neither a port number nor a device path</source>
        <translation>není číslo portu ani cesta k zařízení</translation>
    </message>
    <message>
        <source>is out of range: port numbers go from 1 to %1</source>
        <translation>je mimo rozsah: čísla portů jsou od 1 do %1</translation>
    </message>
    <message>
        <source>%1 Reading goes on from %2 with the settings &quot;%3&quot;.</source>
        <translation>%1 Čtení pokračuje (%2, nastavení „%3“).</translation>
    </message>
</context>
<context>
    <name>zelvitor::ReadingSession</name>
    <message>
        <source>the port was closed</source>
        <translation>port byl zavřen</translation>
    </message>
</context>
</TS>
