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
    <message>
        <source>MQTT broker</source>
        <translation>Broker MQTT</translation>
    </message>
    <message>
        <source>desktop notifications cannot be shown: %1</source>
        <translation>oznámení na ploše nelze zobrazit: %1</translation>
    </message>
</context>
<context>
    <name>ChangeProgram</name>
    <message>
        <source>cannot run %1 on a change of state: there is no such program</source>
        <translation>při změně stavu nelze spustit %1: takový program neexistuje</translation>
    </message>
    <message>
        <source>cannot run %1 on a change of state: %2</source>
        <translation>při změně stavu nelze spustit %1: %2</translation>
    </message>
    <message>
        <source>%1, run on a change of state, ended with status %2</source>
        <translation>%1, spuštěný při změně stavu, skončil s kódem %2</translation>
    </message>
    <message>
        <source>%1, run on a change of state, was ended by a signal</source>
        <translation>%1, spuštěný při změně stavu, byl ukončen signálem</translation>
    </message>
    <message>
        <source>%1, run on a change of state, still ran after %2 s and was killed</source>
        <translation>%1, spuštěný při změně stavu, po %2 s ještě běžel, a tak byl násilně ukončen</translation>
    </message>
    <message>
        <source>changes of state came faster than %1 ran; older changes were skipped, the newest are passed on (not said again)</source>
        <translation>změny stavu přicházely rychleji, než %1 stačil doběhnout; starší změny se vynechaly, předávají se ty nejnovější (znovu se již nehlásí)</translation>
    </message>
    <message>
        <source>%1 (not said again)</source>
        <translation>%1 (znovu se již nehlásí)</translation>
    </message>
</context>
<context>
    <name>Check</name>
    <message>
        <source>no reading from %1 within %2 s</source>
        <translation>%1: do %2 s žádný odečet</translation>
    </message>
    <message>
        <source>no reading from %1 within %2 s, only %3 texts that were no frames</source>
        <translation>%1: do %2 s žádný odečet, jen texty, které nebyly rámcem (%3)</translation>
    </message>
    <message>
        <source>ended by a signal before a reading came</source>
        <translation>ukončeno signálem dřív, než přišel odečet</translation>
    </message>
    <message>
        <source>cannot open %1</source>
        <translation>nelze otevřít %1</translation>
    </message>
</context>
<context>
    <name>ConsoleSession</name>
    <message>
        <source>live page at %1, metrics at %2metrics.</source>
        <translation>živá stránka na %1, metriky na %2metrics.</translation>
    </message>
    <message>
        <source>live page at %1, metrics at %2metrics (listening on %3).</source>
        <translation>živá stránka na %1, metriky na %2metrics (naslouchá na %3).</translation>
    </message>
    <message>
        <source>Readings that were never written to the log file %1: %2.</source>
        <translation>Odečty, které se nikdy nezapsaly do souboru záznamu %1: %2.</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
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
    <name>Form1</name>
    <message>
        <source>Cannot serve HTTP</source>
        <translation>Server HTTP nelze spustit</translation>
    </message>
    <message>
        <source>HTTP open to the network</source>
        <translation>HTTP otevřené do sítě</translation>
    </message>
    <message>
        <source>Open the Live Page (%1)</source>
        <translation>Otevřít živou stránku (%1)</translation>
    </message>
    <message>
        <source>Reconnect automatically</source>
        <translation>Automaticky znovu připojit</translation>
    </message>
</context>
<context>
    <name>LivePage</name>
    <message>
        <source>OK</source>
        <translation>V pořádku</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Varování</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>Kritický stav</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Neznámý stav</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>v pořádku</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>varování</translation>
    </message>
    <message>
        <source>critical</source>
        <translation>kritický stav</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>neznámý stav</translation>
    </message>
    <message>
        <source>from %1 to %2</source>
        <translation>od %1 do %2</translation>
    </message>
    <message>
        <source>at or above %1</source>
        <translation>%1 a výše</translation>
    </message>
    <message>
        <source>at or below %1</source>
        <translation>%1 a níže</translation>
    </message>
    <message>
        <source>always</source>
        <translation>vždy</translation>
    </message>
    <message>
        <source>below %1 or above %2</source>
        <translation>pod %1 nebo nad %2</translation>
    </message>
    <message>
        <source>below %1</source>
        <translation>pod %1</translation>
    </message>
    <message>
        <source>above %1</source>
        <translation>nad %1</translation>
    </message>
    <message>
        <source>never</source>
        <translation>nikdy</translation>
    </message>
    <message>
        <source>warning %1</source>
        <translation>varování %1</translation>
    </message>
    <message>
        <source>critical %1</source>
        <translation>kritický stav %1</translation>
    </message>
    <message>
        <source>back by %1 to leave</source>
        <translation>opuštění po návratu o %1</translation>
    </message>
    <message>
        <source>held %1 s to enter</source>
        <translation>vstup až po %1 s trvání</translation>
    </message>
    <message>
        <source>Thresholds: %1</source>
        <translation>Meze: %1</translation>
    </message>
    <message>
        <source>within the thresholds</source>
        <translation>v mezích</translation>
    </message>
    <message>
        <source>the reading</source>
        <translation>odečet</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 až %2</translation>
    </message>
    <message>
        <source>%1 came within the warning range %2</source>
        <translation>%1 – vstup do rozsahu varování %2</translation>
    </message>
    <message>
        <source>%1 came within the critical range %2</source>
        <translation>%1 – vstup do kritického rozsahu %2</translation>
    </message>
    <message>
        <source>%1 went above the warning threshold %2</source>
        <translation>%1 – překročena mez varování %2</translation>
    </message>
    <message>
        <source>%1 went below the warning threshold %2</source>
        <translation>%1 – pokles pod mez varování %2</translation>
    </message>
    <message>
        <source>%1 went above the critical threshold %2</source>
        <translation>%1 – překročena kritická mez %2</translation>
    </message>
    <message>
        <source>%1 went below the critical threshold %2</source>
        <translation>%1 – pokles pod kritickou mez %2</translation>
    </message>
    <message>
        <source>no current reading since %1 — %2</source>
        <translation>žádný aktuální odečet od %1 — %2</translation>
    </message>
    <message>
        <source>no current reading — %1</source>
        <translation>žádný aktuální odečet — %1</translation>
    </message>
    <message>
        <source>none came within the freshness limit</source>
        <translation>v limitu aktuálnosti nepřišel žádný</translation>
    </message>
    <message>
        <source>none since the port opened</source>
        <translation>od otevření portu žádný</translation>
    </message>
    <message>
        <source>the port is not read</source>
        <translation>port se nečte</translation>
    </message>
    <message>
        <source>%1 since %2: %3</source>
        <translation>%1 od %2: %3</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>no connection to Zelvitor</source>
        <translation>žádné spojení se Zelvitorem</translation>
    </message>
    <message>
        <source>frame %1</source>
        <translation>rámec %1</translation>
    </message>
    <message>
        <source>Reading of %1</source>
        <translation>Odečet z %1</translation>
    </message>
    <message>
        <source>No reading yet</source>
        <translation>Zatím žádný odečet</translation>
    </message>
    <message>
        <source>Connecting to Zelvitor…</source>
        <translation>Připojuji se k Zelvitoru…</translation>
    </message>
    <message>
        <source>No port open yet</source>
        <translation>Zatím není otevřen žádný port</translation>
    </message>
    <message>
        <source>Port %1, state unknown</source>
        <translation>Port %1, stav neznámý</translation>
    </message>
    <message>
        <source>Port %1 open</source>
        <translation>Port %1 otevřen</translation>
    </message>
    <message>
        <source>Port %1 closed</source>
        <translation>Port %1 zavřen</translation>
    </message>
    <message>
        <source>No connection to Zelvitor since %1; trying again…</source>
        <translation>Žádné spojení se Zelvitorem od %1; zkouším to znovu…</translation>
    </message>
    <message>
        <source>Not current since %1: %2</source>
        <translation>Neaktuální od %1: %2</translation>
    </message>
    <message>
        <source>the port was closed</source>
        <translation>port byl zavřen</translation>
    </message>
    <message>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historie</translation>
    </message>
    <message>
        <source>Span of the history</source>
        <translation>Rozsah historie</translation>
    </message>
    <message>
        <source>1 h</source>
        <translation>1 h</translation>
    </message>
    <message>
        <source>24 h</source>
        <translation>24 h</translation>
    </message>
    <message>
        <source>7 d</source>
        <translation>7 d</translation>
    </message>
    <message>
        <source>1 h: the last hour</source>
        <translation>1 h: poslední hodina</translation>
    </message>
    <message>
        <source>24 h: the last 24 hours</source>
        <translation>24 h: posledních 24 hodin</translation>
    </message>
    <message>
        <source>7 d: the last 7 days</source>
        <translation>7 d: posledních 7 dní</translation>
    </message>
    <message>
        <source>Chart of the readings of the last hour</source>
        <translation>Graf odečtů za poslední hodinu</translation>
    </message>
    <message>
        <source>Chart of the readings of the last 24 hours</source>
        <translation>Graf odečtů za posledních 24 hodin</translation>
    </message>
    <message>
        <source>Chart of the readings of the last 7 days</source>
        <translation>Graf odečtů za posledních 7 dní</translation>
    </message>
    <message>
        <source>Latest</source>
        <translation>Poslední</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Průměr</translation>
    </message>
    <message>
        <source>none</source>
        <translation>žádné</translation>
    </message>
    <message>
        <source>Download the readings of this span (CSV)</source>
        <translation>Stáhnout odečty tohoto rozsahu (CSV)</translation>
    </message>
    <message>
        <source>Loading the history…</source>
        <translation>Načítám historii…</translation>
    </message>
    <message>
        <source>The history could not be loaded (%1); trying again shortly.</source>
        <translation>Historii se nepodařilo načíst (%1); za chvíli to zkusím znovu.</translation>
    </message>
    <message>
        <source>No readings in this span.</source>
        <translation>V tomto rozsahu nejsou žádné odečty.</translation>
    </message>
    <message>
        <source>No chart: it needs the dygraphs library (Debian&apos;s package libjs-dygraphs), which is not installed here. The reading above stays live without it.</source>
        <translation>Graf chybí: potřebuje knihovnu dygraphs (balíček Debianu libjs-dygraphs), která zde není nainstalována. Odečet nahoře se i bez ní dál průběžně aktualizuje.</translation>
    </message>
    <message>
        <source>Lines across the chart: the thresholds, dashed for warning, solid for critical. A break in the line: no readings then.</source>
        <translation>Vodorovné čáry v grafu jsou meze: čárkovaná varování, plná kritický stav. Přerušená křivka: v tu dobu nepřišly žádné odečty.</translation>
    </message>
</context>
<context>
    <name>Mqtt</name>
    <message>
        <source>unknown error</source>
        <translation>neznámá chyba</translation>
    </message>
    <message>
        <source>cannot set up TLS: %1</source>
        <translation>TLS nelze připravit: %1</translation>
    </message>
    <message>
        <source>cannot use the CA certificates in &quot;%1&quot;: %2. Give a file of PEM certificates with --mqtt-ca.</source>
        <translation>certifikáty CA v „%1“ nelze použít: %2. Zadejte volbou --mqtt-ca soubor s certifikáty PEM.</translation>
    </message>
    <message>
        <source>cannot check certificates for &quot;%1&quot;: %2</source>
        <translation>certifikáty pro „%1“ nelze ověřovat: %2</translation>
    </message>
    <message>
        <source>--mqtt takes mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://[USER@]HOST[:PORT]/PREFIX: %1</source>
        <translation>--mqtt přijímá mqtt://[USER@]HOST[:PORT]/PREFIX nebo mqtts://[USER@]HOST[:PORT]/PREFIX: %1</translation>
    </message>
    <message>
        <source>a password never goes on the command line, where every user of this computer can read it. Give the user alone (mqtt://USER@HOST/PREFIX) and the password in a file (--mqtt-password-file FILE) or in the environment variable ZELVITOR_MQTT_PASSWORD.</source>
        <translation>heslo nikdy nepatří na příkazový řádek, kde je může přečíst každý uživatel tohoto počítače. Zadejte jen uživatele (mqtt://USER@HOST/PREFIX) a heslo v souboru (--mqtt-password-file SOUBOR) nebo v proměnné prostředí ZELVITOR_MQTT_PASSWORD.</translation>
    </message>
    <message>
        <source>this is no such address.</source>
        <translation>to není platná adresa.</translation>
    </message>
    <message>
        <source>it must start with mqtt:// or, for TLS, mqtts://.</source>
        <translation>musí začínat mqtt:// nebo pro TLS mqtts://.</translation>
    </message>
    <message>
        <source>the broker&apos;s host name or address is missing.</source>
        <translation>chybí název nebo adresa hostitele brokeru.</translation>
    </message>
    <message>
        <source>nothing may follow the prefix (no &quot;?&quot; or &quot;#&quot;).</source>
        <translation>za prefixem nesmí nic následovat (žádné „?“ ani „#“).</translation>
    </message>
    <message>
        <source>the port must be from 1 to 65535.</source>
        <translation>port musí být od 1 do 65535.</translation>
    </message>
    <message>
        <source>the topic prefix is missing, e.g. mqtt://broker/zelvitor/lab.</source>
        <translation>chybí prefix témat, např. mqtt://broker/zelvitor/lab.</translation>
    </message>
    <message>
        <source>the topic prefix may not contain + or #, which are wildcards in MQTT.</source>
        <translation>prefix témat nesmí obsahovat + ani #, které jsou v MQTT zástupnými znaky.</translation>
    </message>
    <message>
        <source>the topic prefix may not start with $, which brokers keep for themselves.</source>
        <translation>prefix témat nesmí začínat znakem $, který si brokery vyhrazují pro sebe.</translation>
    </message>
    <message>
        <source>the topic prefix is longer than %1 bytes.</source>
        <translation>prefix témat je delší než %1 bajtů.</translation>
    </message>
    <message>
        <source>--mqtt-ca is for a broker reached with TLS: write its address as mqtts://...</source>
        <translation>--mqtt-ca je pro broker dosažitelný přes TLS: zapište jeho adresu jako mqtts://...</translation>
    </message>
    <message>
        <source>--mqtt-discovery takes on or off, not &quot;%1&quot;.</source>
        <translation>--mqtt-discovery přijímá on nebo off, ne „%1“.</translation>
    </message>
    <message>
        <source>cannot read the password file &quot;%1&quot;: %2.</source>
        <translation>soubor s heslem „%1“ nelze přečíst: %2.</translation>
    </message>
    <message>
        <source>the password file &quot;%1&quot; is empty; its first line is the password.</source>
        <translation>soubor s heslem „%1“ je prázdný; heslem je jeho první řádek.</translation>
    </message>
    <message>
        <source>a password needs a user: write it into the address, mqtt://USER@HOST/PREFIX.</source>
        <translation>heslo vyžaduje uživatele: zapište jej do adresy, mqtt://USER@HOST/PREFIX.</translation>
    </message>
    <message>
        <source>the password file &quot;%1&quot; is open to other users of this computer (mode %2). Make it yours alone (chmod 600 &quot;%1&quot;) and start again.</source>
        <translation>soubor s heslem „%1“ je přístupný i jiným uživatelům tohoto počítače (práva %2). Zpřístupněte jej jen sobě (chmod 600 &quot;%1&quot;) a spusťte program znovu.</translation>
    </message>
</context>
<context>
    <name>Options</name>
    <message>
        <source>Shows the temperature a sensor device sends over a serial port.
Without --console it opens a window; type the settings and the port there
and press Open.</source>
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
    <message>
        <source>Exit status:
  0  ended by Ctrl+C, SIGTERM or SIGHUP, after --count readings, or the reader
     of the output went away
  1  a bad option or setting, a port that cannot be opened, an HTTP port that
     cannot be listened on (console), or no display
  2  the port went away while reading (console, without --reconnect)
  3  a reading could not be written to standard output (console)
  4  readings could not be logged: some never reached the --log file
     (console; 2 and 3 come first)</source>
        <translation>Návratový kód:
  0  ukončeno klávesami Ctrl+C, signálem SIGTERM nebo SIGHUP, po --count
     odečtech, nebo čtenář výstupu skončil
  1  chybná volba nebo nastavení, port nejde otevřít, na portu HTTP nejde
     naslouchat (konzole), nebo chybí displej
  2  port zmizel během čtení (konzole, bez --reconnect)
  3  odečet nešlo zapsat na standardní výstup (konzole)
  4  odečty nešlo zaznamenat: některé se do souboru --log nedostaly
     (konzole; 2 a 3 mají přednost)</translation>
    </message>
    <message>
        <source>Port number (1 is the first serial port), a device path such as /dev/ttyUSB0, or a network port tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (default %1).</source>
        <translation>Číslo portu (1 je první sériový port), cesta k zařízení, např. /dev/ttyUSB0, nebo síťový port tcp://HOST:PORT (přímý) či rfc2217://HOST:PORT (výchozí %1).</translation>
    </message>
    <message>
        <source>When the port is lost, or is missing, busy or not permitted at the start, wait for it and open it again with the same settings.</source>
        <translation>Když se port ztratí nebo při spuštění chybí, je obsazený či nepřístupný, počká na něj a otevře jej znovu se stejným nastavením.</translation>
    </message>
    <message>
        <source>Say so when an open port brings no reading for this many seconds, and again when readings return.</source>
        <translation>Ohlásí, když otevřený port tolik sekund nepřinese žádný odečet, a znovu, když odečty opět přicházejí.</translation>
    </message>
    <message>
        <source>Print the serial ports of this computer, one a line, tab-separated under a header: device, stable name, USB id, manufacturer, product, serial number (&quot;-&quot; when not known). Then end.</source>
        <translation>Vypíše sériové porty tohoto počítače, jeden na řádek, pod záhlavím a oddělené tabulátory: zařízení, stálý název, USB id, výrobce, produkt, sériové číslo („-“, není-li známo). Pak skončí.</translation>
    </message>
    <message>
        <source>Publish each reading to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts://... for TLS. The reading goes to PREFIX/state as JSON, &quot;online&quot; or &quot;offline&quot; to PREFIX/status.</source>
        <translation>Každý odečet zveřejní na brokeru MQTT: mqtt://[USER@]HOST[:PORT]/PREFIX, nebo mqtts://... pro TLS. Odečet jde do PREFIX/state jako JSON, „online“ nebo „offline“ do PREFIX/status.</translation>
    </message>
    <message>
        <source>mqtts: trust the CA certificates in this PEM file instead of the system&apos;s.</source>
        <translation>mqtts: důvěřuje certifikátům CA v tomto souboru PEM místo systémových.</translation>
    </message>
    <message>
        <source>on (the default) or off: publish the Home Assistant discovery config that makes the sensor appear there by itself.</source>
        <translation>on (výchozí) nebo off: zveřejní konfiguraci pro automatické zjišťování v Home Assistant, díky níž se tam čidlo objeví samo.</translation>
    </message>
    <message>
        <source>Append each reading to FILE as a CSV row (time,temperature_c,frame), with a header when the file is new or empty.</source>
        <translation>Připojí každý odečet do souboru SOUBOR jako řádek CSV (time,temperature_c,frame), se záhlavím, je-li soubor nový nebo prázdný.</translation>
    </message>
    <message>
        <source>Console: print each reading as its display text (the default), the bare number, the log&apos;s CSV row (after its header) or one JSON object a line.</source>
        <translation>Konzole: každý odečet vypíše jako zobrazovaný text (výchozí), holé číslo, řádek CSV záznamu (po jeho záhlaví) nebo jeden objekt JSON na řádek.</translation>
    </message>
    <message>
        <source>Console: end with status 0 after N readings.</source>
        <translation>Konzole: po N odečtech skončí s kódem 0.</translation>
    </message>
    <message>
        <source>Window: load an earlier log FILE into the history and show it.</source>
        <translation>Okno: načte dřívější záznam SOUBOR do historie a zobrazí ji.</translation>
    </message>
    <message>
        <source>--stale takes a number of seconds from 0.1 to 86400, not &quot;%1&quot;.</source>
        <translation>--stale přijímá počet sekund od 0.1 do 86400, ne „%1“.</translation>
    </message>
    <message>
        <source>--%1 goes with --mqtt ADDRESS.</source>
        <translation>--%1 patří k --mqtt ADRESA.</translation>
    </message>
    <message>
        <source>--log takes the name of a file.</source>
        <translation>--log přijímá název souboru.</translation>
    </message>
    <message>
        <source>--format takes one of %1, not &quot;%2&quot;.</source>
        <translation>--format přijímá jednu z hodnot %1, ne „%2“.</translation>
    </message>
    <message>
        <source>--count takes a whole number of readings from 1 up, not &quot;%1&quot;.</source>
        <translation>--count přijímá celý počet odečtů od 1 výše, ne „%1“.</translation>
    </message>
    <message>
        <source>--format and --count are for the console; add --console.</source>
        <translation>--format a --count jsou pro konzoli; přidejte --console.</translation>
    </message>
    <message>
        <source>--history opens the history window; it does not go with --console.</source>
        <translation>--history otevírá okno historie; s --console nejde dohromady.</translation>
    </message>
    <message>
        <source>TEXT</source>
        <comment>value in --help</comment>
        <translation>TEXT</translation>
    </message>
    <message>
        <source>MS</source>
        <comment>value in --help</comment>
        <translation>MS</translation>
    </message>
    <message>
        <source>SECONDS</source>
        <comment>value in --help</comment>
        <translation>SEKUNDY</translation>
    </message>
    <message>
        <source>ADDRESS</source>
        <comment>value in --help</comment>
        <translation>ADRESA</translation>
    </message>
    <message>
        <source>FILE</source>
        <comment>value in --help</comment>
        <translation>SOUBOR</translation>
    </message>
    <message>
        <source>[ADDRESS:]PORT</source>
        <comment>value in --help</comment>
        <translation>[ADRESA:]PORT</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>je prázdný</translation>
    </message>
    <message>
        <source>its start is no number (use ~ for minus infinity)</source>
        <translation>jeho začátek není číslo (minus nekonečno se zapisuje ~)</translation>
    </message>
    <message>
        <source>its end is no number</source>
        <translation>jeho konec není číslo</translation>
    </message>
    <message>
        <source>its start is above its end</source>
        <translation>jeho začátek je větší než konec</translation>
    </message>
    <message>
        <source>it has more than one colon</source>
        <translation>má víc než jednu dvojtečku</translation>
    </message>
    <message>
        <source>--%1 takes a range [@]START:END such as ~:28 or 36.5:37.5; &quot;%2&quot; is none: %3.</source>
        <translation>--%1 přijímá rozsah [@]START:END, např. ~:28 nebo 36.5:37.5; „%2“ jím není: %3.</translation>
    </message>
    <message>
        <source>The calibration file %1, line %2</source>
        <translation>Kalibrační soubor %1, řádek %2</translation>
    </message>
    <message>
        <source>The calibration file %1</source>
        <translation>Kalibrační soubor %1</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is no pair &quot;RAW TRUE&quot;.</source>
        <translation>%1: „%2“ není dvojice „RAW TRUE“.</translation>
    </message>
    <message>
        <source>%1 takes pairs RAW=TRUE separated by commas; &quot;%2&quot; is none.</source>
        <translation>%1 přijímá dvojice RAW=TRUE oddělené čárkami; „%2“ taková dvojice není.</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is no number of degrees such as -18.5 (at most four decimals, a point as the decimal sign).</source>
        <translation>%1: „%2“ není počet stupňů jako -18.5 (nejvýše čtyři desetinná místa, desetinným oddělovačem je tečka).</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; needs a date YYYY-MM-DD.</source>
        <translation>%1: „%2“ vyžaduje datum ve tvaru YYYY-MM-DD.</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is given twice.</source>
        <translation>%1: „%2“ je uvedeno dvakrát.</translation>
    </message>
    <message>
        <source>Cannot read the calibration file %1: %2.</source>
        <translation>Kalibrační soubor %1 nelze přečíst: %2.</translation>
    </message>
    <message>
        <source>%1 gives no calibration pair.</source>
        <translation>%1 neuvádí žádnou kalibrační dvojici.</translation>
    </message>
    <message>
        <source>%1: %2 and %3 give the same raw reading two true temperatures.</source>
        <translation>%1: %2 a %3 přiřazují stejnému surovému odečtu dvě různé skutečné teploty.</translation>
    </message>
    <message>
        <source>%1: %2 and %3 make the correction fall where the reading rises; the true temperatures must rise with the raw ones.</source>
        <translation>%1: podle %2 a %3 by opravená teplota klesala, zatímco odečet stoupá; skutečné teploty musí stoupat spolu se surovými.</translation>
    </message>
    <message>
        <source>%1 is no calibration.</source>
        <translation>%1 není platná kalibrace.</translation>
    </message>
    <message>
        <source>With --check, as monitoring plugins:
  0  OK, 1  WARNING, 2  CRITICAL: the state of the reading
  3  UNKNOWN: no reading within --timeout, a port that cannot be opened,
     or a bad option</source>
        <translation>S volbou --check, jako u monitorovacích pluginů:
  0  OK, 1  WARNING, 2  CRITICAL: stav odečtu
  3  UNKNOWN: do uplynutí --timeout žádný odečet, port nejde otevřít,
     nebo chybná volba</translation>
    </message>
    <message>
        <source>Calibration: add DEGREES (Celsius, may be negative) to every reading.</source>
        <translation>Kalibrace: ke každému odečtu přičte STUPNĚ (Celsia, mohou být záporné).</translation>
    </message>
    <message>
        <source>DEGREES</source>
        <comment>value in --help</comment>
        <translation>STUPNĚ</translation>
    </message>
    <message>
        <source>Calibration: pairs of what the sensor said and the true temperature, in Celsius. One pair is an offset; more make a straight line between neighbouring pairs, continued beyond the outermost ones.</source>
        <translation>Kalibrace: dvojice údaje čidla a skutečné teploty, ve stupních Celsia. Jedna dvojice je posun; při více dvojicích se mezi sousedními prokládá přímka, prodloužená i za ty krajní.</translation>
    </message>
    <message>
        <source>Calibration: read the pairs from FILE, one &quot;RAW TRUE&quot; pair a line, # comments, and optional &quot;date YYYY-MM-DD&quot; and &quot;due YYYY-MM-DD&quot; lines.</source>
        <translation>Kalibrace: načte dvojice ze souboru SOUBOR, jednu dvojici „RAW TRUE“ na řádek, komentáře za #, a nepovinné řádky „date YYYY-MM-DD“ a „due YYYY-MM-DD“.</translation>
    </message>
    <message>
        <source>Show readings in C (Celsius, the default), F (Fahrenheit) or K (Kelvin). The log, MQTT, JSON and the metrics stay in Celsius.</source>
        <translation>Zobrazuje odečty v C (stupně Celsia, výchozí), F (stupně Fahrenheita) nebo K (kelviny). Záznam, MQTT, JSON a metriky zůstávají ve stupních Celsia.</translation>
    </message>
    <message>
        <source>Warn when a reading is outside RANGE, in the unit shown: [@]START:END, where ~ is minus infinity, an empty END plus infinity, 10 means 0:10, and @ warns inside the range instead. Examples: ~:28 (above 28), 36.5:37.5.</source>
        <translation>Varuje, když je odečet mimo ROZSAH, v zobrazované jednotce: [@]START:END, kde ~ je minus nekonečno, prázdný END plus nekonečno, 10 znamená 0:10 a @ naopak varuje uvnitř rozsahu. Příklady: ~:28 (nad 28), 36.5:37.5.</translation>
    </message>
    <message>
        <source>RANGE</source>
        <comment>value in --help</comment>
        <translation>ROZSAH</translation>
    </message>
    <message>
        <source>The same for the critical state, e.g. ~:32.</source>
        <translation>Totéž pro kritický stav, např. ~:32.</translation>
    </message>
    <message>
        <source>Leave a warning or critical state only when the reading is this many degrees back within its range (default %1).</source>
        <translation>Stav varování či kritický stav opustí, teprve když se odečet vrátí o tolik stupňů zpět do povoleného rozsahu (výchozí %1).</translation>
    </message>
    <message>
        <source>Enter a worse state only after the readings have been there this many seconds (default 0). Not with --check: one reading cannot hold.</source>
        <translation>Do horšího stavu přejde, až v něm odečty setrvají tolik sekund (výchozí 0). Ne s --check: jeden odečet nemůže setrvat.</translation>
    </message>
    <message>
        <source>Readings the sensor can give, in Celsius, both ends included: a frame whose reading is outside MIN:MAX (before the calibration) is no reading. No range by default.</source>
        <translation>Odečty, které čidlo může dát, ve stupních Celsia, včetně obou krajních hodnot: rámec s hodnotou mimo MIN:MAX (před kalibrací) není odečet. Výchozí je bez omezení.</translation>
    </message>
    <message>
        <source>Monitoring check: take one reading, judge it by --warning and --critical (--for is ignored), print one status line with performance data in Celsius, and end with 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN (no reading in time, a port that cannot be opened, a bad option).</source>
        <translation>Kontrola pro monitorování: vezme jeden odečet, posoudí jej podle --warning a --critical (--for se nebere v úvahu), vypíše jeden stavový řádek s výkonnostními údaji ve stupních Celsia a skončí s kódem 0 OK, 1 WARNING, 2 CRITICAL nebo 3 UNKNOWN (žádný odečet včas, port nejde otevřít, chybná volba).</translation>
    </message>
    <message>
        <source>--check: give up with UNKNOWN after this many seconds (default 10).</source>
        <translation>--check: po tolika sekundách to vzdá s UNKNOWN (výchozí 10).</translation>
    </message>
    <message>
        <source>Console: run PROGRAM (no shell, no arguments) on each change of state, with ZELVITOR_STATE, ZELVITOR_PREVIOUS_STATE, ZELVITOR_TEMPERATURE_C, ZELVITOR_THRESHOLD, ZELVITOR_PORT and ZELVITOR_TIME in its environment. One runs at a time, the next changes wait; it may run 10 seconds, then it is killed; its output is discarded.</source>
        <translation>Konzole: při každé změně stavu spustí PROGRAM (bez shellu, bez argumentů) s proměnnými ZELVITOR_STATE, ZELVITOR_PREVIOUS_STATE, ZELVITOR_TEMPERATURE_C, ZELVITOR_THRESHOLD, ZELVITOR_PORT a ZELVITOR_TIME v prostředí. Běží vždy jen jeden, další změny čekají; smí běžet 10 sekund, pak je násilně ukončen; jeho výstup se zahazuje.</translation>
    </message>
    <message>
        <source>PROGRAM</source>
        <comment>value in --help</comment>
        <translation>PROGRAM</translation>
    </message>
    <message>
        <source>--%1 is given more than once; give it once.</source>
        <translation>volba --%1 je zadána víckrát; zadejte ji jen jednou.</translation>
    </message>
    <message>
        <source>--unit takes C, F or K, not &quot;%1&quot;.</source>
        <translation>--unit přijímá C, F nebo K, ne „%1“.</translation>
    </message>
    <message>
        <source>--offset, --calibrate and --calibration each give the whole calibration; give one of them.</source>
        <translation>--offset, --calibrate i --calibration zadávají každá celou kalibraci; zadejte jen jednu z nich.</translation>
    </message>
    <message>
        <source>The calibration file %1 is larger than a calibration can be (1 MiB).</source>
        <translation>Kalibrační soubor %1 je větší, než kalibrace může být (1 MiB).</translation>
    </message>
    <message>
        <source>--range takes MIN:MAX in degrees Celsius with MIN at most MAX, such as -40:125, not &quot;%1&quot;.</source>
        <translation>--range přijímá MIN:MAX ve stupních Celsia, kde MIN je nejvýše MAX, např. -40:125, ne „%1“.</translation>
    </message>
    <message>
        <source>--hysteresis takes a number of degrees from 0 to 100, such as 0.5, not &quot;%1&quot;.</source>
        <translation>--hysteresis přijímá počet stupňů od 0 do 100, např. 0.5, ne „%1“.</translation>
    </message>
    <message>
        <source>--for takes a number of seconds from 0 to 86400, not &quot;%1&quot;.</source>
        <translation>--for přijímá počet sekund od 0 do 86400, ne „%1“.</translation>
    </message>
    <message>
        <source>--%1 goes with --warning or --critical.</source>
        <translation>--%1 patří k --warning nebo --critical.</translation>
    </message>
    <message>
        <source>--timeout goes with --check.</source>
        <translation>--timeout patří k --check.</translation>
    </message>
    <message>
        <source>--timeout takes a number of seconds from 1 to 3600, not &quot;%1&quot;.</source>
        <translation>--timeout přijímá počet sekund od 1 do 3600, ne „%1“.</translation>
    </message>
    <message>
        <source>--exec-on-change takes the path of a program.</source>
        <translation>--exec-on-change přijímá cestu k programu.</translation>
    </message>
    <message>
        <source>--exec-on-change is for the console; add --console.</source>
        <translation>--exec-on-change je pro konzoli; přidejte --console.</translation>
    </message>
    <message>
        <source>--check takes one reading and ends; --%1 does not go with it.</source>
        <translation>--check vezme jeden odečet a skončí; --%1 s ní nejde dohromady.</translation>
    </message>
    <message>
        <source>The broker password is the first line of this file (readable by you alone: chmod 600). Without it the password comes from the systemd credential mqtt-password (LoadCredential=), else from the environment variable ZELVITOR_MQTT_PASSWORD; it is never given on the command line.</source>
        <translation>Heslo k brokeru je první řádek tohoto souboru (čitelného jen pro vás: chmod 600). Bez něj se heslo vezme z pověření systemd mqtt-password (LoadCredential=), jinak z proměnné prostředí ZELVITOR_MQTT_PASSWORD; na příkazovém řádku se nikdy nezadává.</translation>
    </message>
    <message>
        <source>The sensor&apos;s unique id in Home Assistant (letters, digits, _ and -), the same whatever port is read. Without it: zelvitor_ and the USB serial number, or else the prefix and the port.</source>
        <translation>Jedinečné ID čidla v Home Assistantu (písmena, číslice, _ a -), stejné, ať se čte kterýkoli port. Bez něj: zelvitor_ a sériové číslo USB, jinak prefix a port.</translation>
    </message>
    <message>
        <source>ID</source>
        <comment>value in --help</comment>
        <translation>ID</translation>
    </message>
    <message>
        <source>The name Home Assistant shows for the sensor&apos;s device, instead of &quot;Zelvitor&quot; and the port.</source>
        <translation>Název, který Home Assistant ukazuje u zařízení čidla místo „Zelvitor“ a portu.</translation>
    </message>
    <message>
        <source>--sensor-id takes 1 to %1 letters, digits, _ and - (Home Assistant takes no others), not &quot;%2&quot;.</source>
        <translation>--sensor-id přijímá 1 až %1 písmen, číslic, _ a - (jiné Home Assistant nepřijme), ne „%2“.</translation>
    </message>
    <message>
        <source>--name takes the name Home Assistant shows, not an empty text.</source>
        <translation>--name přijímá název, který Home Assistant ukazuje, ne prázdný text.</translation>
    </message>
    <message>
        <source>Serve over HTTP a live page of the reading at /, the last reading as JSON at /reading, Prometheus metrics at /metrics and the history of the readings at /history (at most a week at one reading a second, about 10 MB of memory; with --log, what FILE already holds is loaded into it), on PORT of 127.0.0.1 or of ADDRESS ([::1] for IPv6, 0.0.0.0 for every network). Port 0 picks a free one. Read-only.</source>
        <translation>Přes HTTP poskytuje živou stránku odečtu na /, poslední odečet jako JSON na /reading, metriky pro Prometheus na /metrics a historii odečtů na /history (nejvýše týden při jednom odečtu za sekundu, asi 10 MB paměti; s --log se do ní načte, co už SOUBOR obsahuje), na portu PORT adresy 127.0.0.1 nebo ADRESA ([::1] pro IPv6, 0.0.0.0 pro všechny sítě). Port 0 vybere volný. Jen ke čtení.</translation>
    </message>
    <message>
        <source>Port number (5 is COM5), a port name such as COM5, or a network port tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (default %1).</source>
        <translation>Číslo portu (5 je COM5), název portu, např. COM5, nebo síťový port tcp://HOST:PORT (přímý) či rfc2217://HOST:PORT (výchozí %1).</translation>
    </message>
</context>
<context>
    <name>PortLock</name>
    <message>
        <source>held by another program</source>
        <translation>drží jej jiný program</translation>
    </message>
    <message>
        <source>held by process %1</source>
        <translation>drží jej proces %1</translation>
    </message>
    <message>
        <source>held by %1 (process %2)</source>
        <translation>drží jej %1 (proces %2)</translation>
    </message>
</context>
<context>
    <name>PortMenu</name>
    <message>
        <source>No serial ports found</source>
        <translation>Nenalezeny žádné sériové porty</translation>
    </message>
</context>
<context>
    <name>SerialError</name>
    <message>
        <source>try again</source>
        <translation>zkuste to znovu</translation>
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
        <source>no parity</source>
        <translation>bez parity</translation>
    </message>
    <message>
        <source>odd parity</source>
        <translation>lichá parita</translation>
    </message>
    <message>
        <source>even parity</source>
        <translation>sudá parita</translation>
    </message>
    <message>
        <source>mark parity</source>
        <translation>parita mark</translation>
    </message>
    <message>
        <source>space parity</source>
        <translation>parita space</translation>
    </message>
    <message>
        <source>parity number %1</source>
        <translation>parita číslo %1</translation>
    </message>
    <message>
        <source>1 stop bit</source>
        <translation>1 stop bit</translation>
    </message>
    <message>
        <source>2 stop bits</source>
        <translation>2 stop bity</translation>
    </message>
    <message>
        <source>1.5 stop bits</source>
        <translation>1.5 stop bitu</translation>
    </message>
    <message>
        <source>stop size number %1</source>
        <translation>délka stop bitů číslo %1</translation>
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
        <source>host %1, port %2</source>
        <translation>hostitel %1, port %2</translation>
    </message>
    <message>
        <source>there is no such device. Check the port number and that the sensor is plugged in.</source>
        <translation>takové zařízení neexistuje. Zkontrolujte číslo portu a že je čidlo připojeno.</translation>
    </message>
    <message>
        <source>there is no such device. %1 Check the port number and that the sensor is plugged in.</source>
        <translation>takové zařízení neexistuje. %1 Zkontrolujte číslo portu a že je čidlo připojeno.</translation>
    </message>
    <message>
        <source>permission denied. Ask an administrator to let your user use it (usually by adding you to the group &quot;dialout&quot;), then log out and in again.</source>
        <translation>přístup odepřen. Požádejte správce, aby jej vašemu uživateli zpřístupnil (obvykle přidáním do skupiny „dialout“), pak se odhlaste a znovu přihlaste.</translation>
    </message>
    <message>
        <source>permission denied. Your user must be in the group that owns the device, &quot;%1&quot;: run &quot;sudo usermod -aG %1 $USER&quot;, then log out and in again.</source>
        <translation>přístup odepřen. Váš uživatel musí být ve skupině „%1“, která zařízení vlastní: spusťte „sudo usermod -aG %1 $USER“, pak se odhlaste a znovu přihlaste.</translation>
    </message>
    <message>
        <source>it is busy, %1. Close the other program that uses the port, then %2.</source>
        <translation>je obsazený, %1. Ukončete druhý program, který port používá, a pak %2.</translation>
    </message>
    <message>
        <source>%1. Check that the device is connected and is a serial port.</source>
        <translation>%1. Zkontrolujte, že je zařízení připojeno a že je to sériový port.</translation>
    </message>
    <message>
        <source>the system gave no reason</source>
        <translation>systém neuvedl důvod</translation>
    </message>
    <message>
        <source>the server at %1 ended the connection before it confirmed the line settings &quot;%2&quot;%3. Check that the server can open its serial device (another client may hold it), then %4.</source>
        <translation>server (%1) ukončil spojení dřív, než potvrdil nastavení linky „%2“%3. Zkontrolujte, že server může otevřít své sériové zařízení (může je držet jiný klient), a pak %4.</translation>
    </message>
    <message>
        <source> (it said: &quot;%1&quot;)</source>
        <translation> (sdělil: „%1“)</translation>
    </message>
    <message>
        <source>host %1 refused the connection on port %2, so nothing serves that port. Check that the serial device server runs and that the port number is right, then %3.</source>
        <translation>hostitel %1 odmítl spojení na portu %2, takže na tom portu nic neběží. Zkontrolujte, že server sériových zařízení běží a že číslo portu je správné, a pak %3.</translation>
    </message>
    <message>
        <source>there is no host named &quot;%1&quot;. Check the host name, then %2.</source>
        <translation>hostitel „%1“ neexistuje. Zkontrolujte název hostitele a pak %2.</translation>
    </message>
    <message>
        <source>host %1 did not answer on port %2 within %3 seconds. Check that the host is on and reachable and that no firewall drops the connection, then %4.</source>
        <translation>hostitel %1 do %3 s neodpověděl na portu %2. Zkontrolujte, že je hostitel zapnutý a dosažitelný a že spojení nezahazuje firewall, a pak %4.</translation>
    </message>
    <message>
        <source>%1. Check the network connection, then %2.</source>
        <translation>%1. Zkontrolujte připojení k síti a pak %2.</translation>
    </message>
    <message>
        <source>the device went away or stopped answering%1. Check the cable or plug the device back in, then %2.</source>
        <translation>zařízení zmizelo nebo přestalo odpovídat%1. Zkontrolujte kabel nebo zařízení znovu připojte a pak %2.</translation>
    </message>
    <message>
        <source> (the system says: %1)</source>
        <translation> (systém hlásí: %1)</translation>
    </message>
    <message>
        <source>the server at %1 closed the connection. Check that the server and the device behind it still run, then %2.</source>
        <translation>server (%1) spojení uzavřel. Zkontrolujte, že server i zařízení za ním stále běží, a pak %2.</translation>
    </message>
    <message>
        <source>the connection to %1 failed (the system says: %2). Check the network and the server, then %3.</source>
        <translation>spojení se serverem (%1) selhalo (systém hlásí: %2). Zkontrolujte síť a server a pak %3.</translation>
    </message>
    <message>
        <source>the server at %1 turned off the COM port option of RFC 2217, so it no longer keeps the line settings. Check the server, then %2.</source>
        <translation>server (%1) vypnul volbu COM portu podle RFC 2217, takže už nastavení linky nedrží. Zkontrolujte server a pak %2.</translation>
    </message>
    <message>
        <source>the server at %1 stopped reading what was sent to it (more than %2 KiB waited), so the connection was closed. Check the server, then %3.</source>
        <translation>server (%1) přestal číst, co se mu posílá (čekalo víc než %2 KiB), proto bylo spojení ukončeno. Zkontrolujte server a pak %3.</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>je to složka</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>je to symbolický odkaz</translation>
    </message>
    <message>
        <source>it is no ordinary file</source>
        <translation>není to obyčejný soubor</translation>
    </message>
    <message>
        <source>it holds no process number</source>
        <translation>neobsahuje číslo procesu</translation>
    </message>
    <message>
        <source>process %1, which it names, has ended</source>
        <translation>proces %1, který uvádí, už skončil</translation>
    </message>
    <message>
        <source>process %1, which it names, does not have the port open</source>
        <translation>proces %1, který uvádí, nemá port otevřený</translation>
    </message>
    <message>
        <source>process %1 (%2), which it names, does not have the port open</source>
        <translation>proces %1 (%2), který uvádí, nemá port otevřený</translation>
    </message>
    <message>
        <source>its lock file %1 is stale (%2), and this user may not remove it. Remove it as its owner or as an administrator, then %3.</source>
        <translation>jeho zámkový soubor %1 je zastaralý (%2) a tento uživatel ho nesmí odstranit. Odstraňte ho jako jeho vlastník nebo jako správce a pak %3.</translation>
    </message>
    <message>
        <source>Removed the stale lock file %1 of %2: %3.</source>
        <translation>Odstraněn zastaralý zámkový soubor %1 portu %2: %3.</translation>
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
        <source>The port &quot;%1&quot; %2. Type the number of the serial port (1 for the first), a device path such as /dev/ttyUSB0 or a network port such as rfc2217://HOST:PORT.</source>
        <translation>Port „%1“ %2. Zadejte číslo sériového portu (1 pro první), cestu k zařízení, např. /dev/ttyUSB0, nebo síťový port, např. rfc2217://HOST:PORT.</translation>
    </message>
    <message>
        <source>is not a valid network address</source>
        <translation>není platná síťová adresa</translation>
    </message>
    <message>
        <source>holds more than a host and a port</source>
        <translation>obsahuje víc než hostitele a port</translation>
    </message>
    <message>
        <source>names no host</source>
        <translation>neuvádí hostitele</translation>
    </message>
    <message>
        <source>has no port number (1 to 65535) after the host and a colon</source>
        <translation>nemá za hostitelem a dvojtečkou číslo portu (1 až 65535)</translation>
    </message>
    <message>
        <source>The port &quot;%1&quot; %2. Give a network port as tcp://HOST:PORT or rfc2217://HOST:PORT, for example rfc2217://192.168.1.20:2001.</source>
        <translation>Port „%1“ %2. Zadejte síťový port jako tcp://HOST:PORT nebo rfc2217://HOST:PORT, například rfc2217://192.168.1.20:2001.</translation>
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
        <source>Cannot use the line settings &quot;%1&quot;: %2. %3</source>
        <translation>Nastavení linky „%1“ nelze použít: %2. %3</translation>
    </message>
    <message>
        <source>Type them as baud rate, parity, data bits, stop bits, for example 9600,n,8,1.</source>
        <translation>Zadejte je jako rychlost, paritu, datové bity a stop bity, například 9600,n,8,1.</translation>
    </message>
    <message>
        <source>%1 cannot run with the line settings &quot;%2&quot;: it refused %3. Use settings that the device supports.</source>
        <translation>Nastavení linky „%2“ nelze na %1 použít, port odmítl %3. Použijte nastavení, které zařízení podporuje.</translation>
    </message>
    <message>
        <source>%1 does not take line settings: the server at %2 refused the COM port option of RFC 2217. If the server passes the serial data through as it is, use %3 instead; otherwise turn RFC 2217 on at the server (for ser2net: accepter telnet(rfc2217),tcp,...), then %4.</source>
        <translation>%1 nepřijímá nastavení linky: server (%2) odmítl volbu COM portu podle RFC 2217. Pokud server předává sériová data beze změny, použijte místo toho %3; jinak na serveru zapněte RFC 2217 (u ser2net: accepter telnet(rfc2217),tcp,...) a pak %4.</translation>
    </message>
    <message>
        <source>%1 cannot run with the line settings &quot;%2&quot;: the server at %3 was asked for %4 and answered %5. Use settings that the device and the server support, then %6.</source>
        <translation>Nastavení linky „%2“ nelze na %1 použít: server (%3) na požadavek „%4“ odpověděl „%5“. Použijte nastavení, které zařízení i server podporují, a pak %6.</translation>
    </message>
    <message>
        <source>%1 did not confirm the line settings &quot;%2&quot; within %3 seconds: the server at %4 may not speak RFC 2217. If it passes the serial data through as it is, use %5 instead; otherwise check the server, then %6.</source>
        <translation>%1 do %3 s nepotvrdil nastavení linky „%2“: server (%4) možná neumí RFC 2217. Pokud předává sériová data beze změny, použijte místo toho %5; jinak zkontrolujte server a pak %6.</translation>
    </message>
    <message>
        <source>An unexpected internal error occurred.</source>
        <translation>Nastala neočekávaná vnitřní chyba.</translation>
    </message>
    <message>
        <source>port %1 (%2)</source>
        <translation>port %1 (%2)</translation>
    </message>
    <message>
        <source>no such device</source>
        <translation>takové zařízení neexistuje</translation>
    </message>
    <message>
        <source>waiting for %1: %2</source>
        <translation>čekám na %1: %2</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>Nelze otevřít %1: %2</translation>
    </message>
    <message>
        <source>Cannot connect to %1: %2</source>
        <translation>Nelze se připojit k %1: %2</translation>
    </message>
    <message>
        <source>Lost %1: %2</source>
        <translation>Ztraceno spojení: %1 – %2</translation>
    </message>
    <message>
        <source>%1 Reading goes on from %2 with the settings &quot;%3&quot;.</source>
        <translation>%1 Čtení pokračuje (%2, nastavení „%3“).</translation>
    </message>
</context>
<context>
    <name>StateWords</name>
    <message>
        <source>%1 is within the thresholds</source>
        <translation>%1 je v mezích</translation>
    </message>
    <message>
        <source>%1 is above the critical threshold %2</source>
        <translation>%1 je nad kritickou mezí %2</translation>
    </message>
    <message>
        <source>%1 is above the warning threshold %2</source>
        <translation>%1 je nad mezí varování %2</translation>
    </message>
    <message>
        <source>%1 is below the critical threshold %2</source>
        <translation>%1 je pod kritickou mezí %2</translation>
    </message>
    <message>
        <source>%1 is below the warning threshold %2</source>
        <translation>%1 je pod mezí varování %2</translation>
    </message>
    <message>
        <source>%1 is within the critical range %2</source>
        <translation>%1 je v kritickém rozsahu %2</translation>
    </message>
    <message>
        <source>%1 is within the warning range %2</source>
        <translation>%1 je v rozsahu varování %2</translation>
    </message>
    <message>
        <source>no reading since the port opened</source>
        <translation>od otevření portu žádný odečet</translation>
    </message>
    <message>
        <source>no current reading: the last one is older than the freshness limit</source>
        <translation>žádný aktuální odečet: poslední je starší, než dovoluje limit aktuálnosti</translation>
    </message>
    <message>
        <source>the port is not read</source>
        <translation>port se nečte</translation>
    </message>
    <message>
        <source>%1 since %2: %3</source>
        <translation>%1 od %2: %3</translation>
    </message>
    <message>
        <source>the calibration from %1 was due on %2; it still applies: calibrate the sensor again and update it.</source>
        <translation>kalibrace z %1 měla být obnovena do %2; stále platí: čidlo znovu zkalibrujte a kalibraci aktualizujte.</translation>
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
    <message>
        <source>readings from %1 again</source>
        <translation>%1: odečty opět přicházejí</translation>
    </message>
    <message>
        <source>no reading from %1 since %2; check the sensor and its cable</source>
        <translation>%1: od %2 žádný odečet; zkontrolujte čidlo a jeho kabel</translation>
    </message>
    <message>
        <source>reading %1 again</source>
        <translation>opět čtu %1</translation>
    </message>
    <message>
        <source>reading %1 at %2</source>
        <translation>čtu %1 s nastavením %2</translation>
    </message>
    <message>
        <source>no reading, %1 °C is outside --range: &quot;%2&quot;</source>
        <translation>není odečet, %1 °C je mimo --range: „%2“</translation>
    </message>
    <message>
        <source>standard output did not keep up: %1 older readings were not printed, the newest were.</source>
        <translation>standardní výstup nestíhal: %1 starších odečtů se nevypsalo, nejnovější ano.</translation>
    </message>
    <message>
        <source>Readings never printed to standard output, which did not take them in time: %1.</source>
        <translation>Odečty, které se na standardní výstup nevypsaly, protože je včas nepřevzal: %1.</translation>
    </message>
</context>
<context>
    <name>zelvitor::DesktopNotifications</name>
    <message>
        <source>no session bus</source>
        <translation>chybí sběrnice sezení</translation>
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
        <source>Port lock</source>
        <translation>Zámek portu</translation>
    </message>
    <message>
        <source>Not current since %1: %2</source>
        <translation>Není aktuální od %1: %2</translation>
    </message>
    <message>
        <source>Waiting for the port</source>
        <translation>Čekání na port</translation>
    </message>
    <message>
        <source>Reading again</source>
        <translation>Čtení obnoveno</translation>
    </message>
    <message>
        <source>Problems at start</source>
        <translation>Problémy při spuštění</translation>
    </message>
    <message>
        <source>Zelvitor started without some of what was asked for; it reads on.</source>
        <translation>Zelvitor se spustil bez části toho, co měl dělat; čte dál.</translation>
    </message>
    <message>
        <source>No reading since %1</source>
        <translation>Žádný odečet od %1</translation>
    </message>
    <message>
        <source>reading %1 again</source>
        <translation>opět čtu %1</translation>
    </message>
    <message>
        <source>reading %1 at %2</source>
        <translation>čtu %1 s nastavením %2</translation>
    </message>
    <message>
        <source>press Open again</source>
        <translation>znovu stiskněte Open</translation>
    </message>
    <message>
        <source>calibrated (raw %1)</source>
        <translation>kalibrováno (surová hodnota %1)</translation>
    </message>
    <message>
        <source>calibration due since %1</source>
        <translation>kalibrace měla být obnovena do %1</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Teplota</translation>
    </message>
    <message>
        <source>The latest reading of the sensor, greyed when it is no longer current; with thresholds set, in the colour of its state.</source>
        <translation>Poslední údaj čidla, zašedlý, když už není aktuální; s nastavenými mezemi v barvě svého stavu.</translation>
    </message>
</context>
<context>
    <name>zelvitor::FormRecords</name>
    <message>
        <source>Log to file…</source>
        <translation>Zapisovat do souboru…</translation>
    </message>
    <message>
        <source>History…</source>
        <translation>Historie…</translation>
    </message>
    <message>
        <source>Log to file</source>
        <translation>Zapisovat do souboru</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Soubory CSV (*.csv);;Všechny soubory (*)</translation>
    </message>
    <message>
        <source>Log file</source>
        <translation>Soubor záznamu</translation>
    </message>
    <message>
        <source>Log to file… (%1)</source>
        <translation>Zapisovat do souboru… (%1)</translation>
    </message>
    <message>
        <source>Logging to %1; choose again to stop.</source>
        <translation>Zapisuje se do %1; dalším výběrem zápis skončí.</translation>
    </message>
    <message>
        <source>Append each reading to a CSV file</source>
        <translation>Připojovat každý odečet do souboru CSV</translation>
    </message>
</context>
<context>
    <name>zelvitor::HistoryWindow</name>
    <message>
        <source>History</source>
        <translation>Historie</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Teplota</translation>
    </message>
    <message>
        <source>Local time</source>
        <translation>Místní čas</translation>
    </message>
    <message>
        <source>Drag across the chart to look closer; choose a span above to follow new readings again.</source>
        <translation>Tažením přes graf zobrazíte detail; výběrem rozsahu nahoře budete opět sledovat nové odečty.</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>Zobrazit:</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Vše</translation>
    </message>
    <message>
        <source>Last 10 minutes</source>
        <translation>Posledních 10 minut</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>Poslední hodina</translation>
    </message>
    <message>
        <source>Last day</source>
        <translation>Poslední den</translation>
    </message>
    <message>
        <source>Chosen by dragging</source>
        <translation>Vybráno tažením</translation>
    </message>
    <message>
        <source>Save as PNG…</source>
        <translation>Uložit jako PNG…</translation>
    </message>
    <message>
        <source>Save as CSV…</source>
        <translation>Uložit jako CSV…</translation>
    </message>
    <message>
        <source>Load log…</source>
        <translation>Načíst záznam…</translation>
    </message>
    <message>
        <source>Add the readings of an earlier log file</source>
        <translation>Přidat odečty z dřívějšího souboru záznamu</translation>
    </message>
    <message>
        <source>Loading %1…</source>
        <translation>Načítá se %1…</translation>
    </message>
    <message>
        <source>Local time, %1</source>
        <translation>Místní čas, %1</translation>
    </message>
    <message>
        <source>No readings yet.</source>
        <translation>Zatím žádné odečty.</translation>
    </message>
    <message>
        <source>No readings in the time shown.</source>
        <translation>V zobrazeném čase nejsou žádné odečty.</translation>
    </message>
    <message>
        <source>Latest %1 at %2    Min %3    Max %4    Mean %5    Readings shown: %6</source>
        <translation>Poslední %1 v %2    Min %3    Max %4    Průměr %5    Zobrazeno odečtů: %6</translation>
    </message>
    <message>
        <source>Cannot save %1: %2. Choose another folder or name.</source>
        <translation>Nelze uložit %1: %2. Zvolte jinou složku nebo název.</translation>
    </message>
    <message>
        <source>Save the chart as PNG</source>
        <translation>Uložit graf jako PNG</translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation>Obrázky PNG (*.png)</translation>
    </message>
    <message>
        <source>Save the readings shown as CSV</source>
        <translation>Uložit zobrazené odečty jako CSV</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>Soubory CSV (*.csv)</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>Ukládá se %1…</translation>
    </message>
    <message>
        <source>%1 saved; readings in it: %2.</source>
        <translation>Soubor %1 uložen; odečtů v něm: %2.</translation>
    </message>
    <message>
        <source>Load an earlier log</source>
        <translation>Načíst dřívější záznam</translation>
    </message>
    <message>
        <source>Logs (*.csv *.log);;All files (*)</source>
        <translation>Záznamy (*.csv *.log);;Všechny soubory (*)</translation>
    </message>
    <message>
        <source>Warning %1</source>
        <translation>Mez varování %1</translation>
    </message>
    <message>
        <source>Critical %1</source>
        <translation>Kritická mez %1</translation>
    </message>
</context>
<context>
    <name>zelvitor::HttpServer</name>
    <message>
        <source>another program uses this port; choose another with --http, or end that program</source>
        <translation>tento port používá jiný program; zvolte jiný volbou --http, nebo onen program ukončete</translation>
    </message>
    <message>
        <source>ports below 1024 need privileges; choose a port from 1024 up with --http</source>
        <translation>porty pod 1024 vyžadují oprávnění; volbou --http zvolte port od 1024 výše</translation>
    </message>
    <message>
        <source>this computer has no such address; give one of its own with --http, or none for 127.0.0.1</source>
        <translation>tento počítač takovou adresu nemá; volbou --http zadejte některou z jeho vlastních, nebo žádnou pro 127.0.0.1</translation>
    </message>
    <message>
        <source>choose another address or port with --http</source>
        <translation>volbou --http zvolte jinou adresu nebo port</translation>
    </message>
    <message>
        <source>cannot serve HTTP on %1: %2; %3.</source>
        <translation>HTTP nelze poskytovat na %1: %2; %3.</translation>
    </message>
    <message>
        <source>--http takes [ADDRESS:]PORT, e.g. 8080, 0.0.0.0:8080 or [::1]:8080, not &quot;%1&quot;.</source>
        <translation>--http přijímá [ADRESA:]PORT, např. 8080, 0.0.0.0:8080 nebo [::1]:8080, ne „%1“.</translation>
    </message>
    <message>
        <source>--http: &quot;%1&quot; is no IPv6 address.</source>
        <translation>--http: „%1“ není adresa IPv6.</translation>
    </message>
    <message>
        <source>--http: write an IPv6 address in brackets, e.g. [::1]:8080, not &quot;%1&quot;.</source>
        <translation>--http: adresu IPv6 pište do hranatých závorek, např. [::1]:8080, ne „%1“.</translation>
    </message>
    <message>
        <source>--http: &quot;%1&quot; is no IP address; give one of this computer&apos;s addresses, or none for 127.0.0.1.</source>
        <translation>--http: „%1“ není adresa IP; zadejte některou z adres tohoto počítače, nebo žádnou pro 127.0.0.1.</translation>
    </message>
</context>
<context>
    <name>zelvitor::LogWriter</name>
    <message>
        <source>The log file %1 is written again.</source>
        <translation>Do souboru záznamu %1 se opět zapisuje.</translation>
    </message>
    <message>
        <source>Readings kept meanwhile and added now: %1.</source>
        <translation>Odečty uchované mezitím a nyní připsané: %1.</translation>
    </message>
    <message>
        <source>Older readings that could not be kept (at most %1 are): %2.</source>
        <translation>Starší odečty, které nešlo uchovat (uchová se nejvýše %1): %2.</translation>
    </message>
    <message>
        <source>it is a symbolic link in a folder that others may write, and the log follows no link there; give the path of the file itself</source>
        <translation>je to symbolický odkaz ve složce, do které smějí zapisovat i jiní, a záznam tam žádný odkaz nenásleduje; zadejte cestu k samotnému souboru</translation>
    </message>
    <message>
        <source>Cannot write the log file %1: %2. The readings go on; they are kept and written when the file can be written again (tried at each reading). Check that the folder exists, that you may write there and that the disk has room.</source>
        <translation>Do souboru záznamu %1 nelze zapisovat: %2. Odečty pokračují; uchovávají se a zapíšou se, až do souboru půjde znovu zapisovat (zkouší se při každém odečtu). Zkontrolujte, že složka existuje, že do ní smíte zapisovat a že je na disku místo.</translation>
    </message>
</context>
<context>
    <name>zelvitor::MqttPublisher</name>
    <message>
        <source>cannot set up the MQTT client: %1</source>
        <translation>klienta MQTT nelze připravit: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n reading(s) could not be sent to the MQTT broker %1 before the end.</source>
        <translation>
            <numerusform>%n odečet se před koncem nepodařilo odeslat brokeru MQTT %1.</numerusform>
            <numerusform>%n odečty se před koncem nepodařilo odeslat brokeru MQTT %1.</numerusform>
            <numerusform>%n odečtů se před koncem nepodařilo odeslat brokeru MQTT %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 readings are waiting for the MQTT broker %2; from now on the oldest is dropped for each new one until the broker answers.</source>
        <translation>Odečtů čekajících na broker MQTT %2: %1; od teď se za každý nový zahodí nejstarší, dokud broker neodpoví.</translation>
    </message>
    <message>
        <source>cannot look up %1: %2</source>
        <translation>%1 nelze vyhledat: %2</translation>
    </message>
    <message>
        <source>Check the host name in --mqtt.</source>
        <translation>Zkontrolujte název hostitele v --mqtt.</translation>
    </message>
    <message>
        <source>Cannot reach the MQTT broker %1: %2. %3 Readings wait for it (up to %4) and are sent once it answers; trying again in %5 s.</source>
        <translation>Broker MQTT %1 je nedostupný: %2. %3 Odečty na něj čekají (nejvýše %4) a odešlou se, jakmile odpoví; další pokus za %5 s.</translation>
    </message>
    <message>
        <source>Check the user in --mqtt and the password (--mqtt-password-file or ZELVITOR_MQTT_PASSWORD), and that the broker lets this user publish.</source>
        <translation>Zkontrolujte uživatele v --mqtt a heslo (--mqtt-password-file nebo ZELVITOR_MQTT_PASSWORD) a že broker tomuto uživateli dovoluje zveřejňovat.</translation>
    </message>
    <message>
        <source>The MQTT broker %1 answers again.</source>
        <translation>Broker MQTT %1 opět odpovídá.</translation>
    </message>
    <message>
        <source>The MQTT broker %1 answers now.</source>
        <translation>Broker MQTT %1 už odpovídá.</translation>
    </message>
    <message numerus="yes">
        <source>The MQTT broker %1 answers again; %n reading(s) taken meanwhile are sent now.</source>
        <translation>
            <numerusform>Broker MQTT %1 opět odpovídá; %n odečet pořízený mezitím se nyní odesílá.</numerusform>
            <numerusform>Broker MQTT %1 opět odpovídá; %n odečty pořízené mezitím se nyní odesílají.</numerusform>
            <numerusform>Broker MQTT %1 opět odpovídá; %n odečtů pořízených mezitím se nyní odesílá.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The MQTT broker %1 answers now; %n reading(s) taken meanwhile are sent now.</source>
        <translation>
            <numerusform>Broker MQTT %1 už odpovídá; %n odečet pořízený mezitím se nyní odesílá.</numerusform>
            <numerusform>Broker MQTT %1 už odpovídá; %n odečty pořízené mezitím se nyní odesílají.</numerusform>
            <numerusform>Broker MQTT %1 už odpovídá; %n odečtů pořízených mezitím se nyní odesílá.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n older reading(s) were dropped while it could not be reached.</source>
        <translation>
            <numerusform>%n starší odečet byl během jeho nedostupnosti zahozen.</numerusform>
            <numerusform>%n starší odečty byly během jeho nedostupnosti zahozeny.</numerusform>
            <numerusform>%n starších odečtů bylo během jeho nedostupnosti zahozeno.</numerusform>
        </translation>
    </message>
    <message>
        <source>Lost the connection to the MQTT broker %1: %2. Readings wait for it (up to %3) and are sent once it is back; trying again in %4 s.</source>
        <translation>Spojení s brokerem MQTT %1 ztraceno: %2. Odečty na něj čekají (nejvýše %3) a odešlou se, až bude zpět; další pokus za %4 s.</translation>
    </message>
    <message>
        <source>the broker&apos;s certificate was refused: %1</source>
        <translation>certifikát brokeru byl odmítnut: %1</translation>
    </message>
    <message>
        <source>the broker stopped answering</source>
        <translation>broker přestal odpovídat</translation>
    </message>
    <message>
        <source>TLS failed: %1</source>
        <translation>TLS selhalo: %1</translation>
    </message>
    <message>
        <source>TLS failed</source>
        <translation>TLS selhalo</translation>
    </message>
    <message>
        <source>Check that the broker speaks TLS on port %1, that --mqtt-ca names the CA that signed its certificate, and that the certificate is made out to %2.</source>
        <translation>Zkontrolujte, že broker na portu %1 mluví TLS, že --mqtt-ca uvádí CA, která podepsala jeho certifikát, a že certifikát je vystaven na %2.</translation>
    </message>
    <message>
        <source>Check that the broker runs and the address in --mqtt.</source>
        <translation>Zkontrolujte, že broker běží, a adresu v --mqtt.</translation>
    </message>
    <message>
        <source>the connection was refused or closed before TLS was set up</source>
        <translation>spojení bylo odmítnuto nebo uzavřeno dřív, než se navázalo TLS</translation>
    </message>
    <message>
        <source>The MQTT library refused a reading (%1); it is dropped.</source>
        <translation>Knihovna MQTT odečet odmítla (%1); zahazuje se.</translation>
    </message>
</context>
<context>
    <name>zelvitor::Outputs</name>
    <message>
        <source>HTTP on %1 is open to the network: anyone who can reach this computer can read the live page, the reading, the metrics and the history, without authentication (read-only: nothing can be changed through them). To restrict it, listen on 127.0.0.1 and put a reverse proxy with authentication in front, or allow only chosen hosts with a firewall rule.</source>
        <translation>HTTP na %1 je otevřené do sítě: kdokoli, kdo se k tomuto počítači dostane, může bez ověření číst živou stránku, odečet, metriky i historii (jen ke čtení: nic se přes ně změnit nedá). Chcete-li přístup omezit, naslouchejte na 127.0.0.1 a předřaďte reverzní proxy s ověřováním, nebo povolte jen vybrané počítače pravidlem firewallu.</translation>
    </message>
</context>
<context>
    <name>zelvitor::ReadingHistory</name>
    <message>
        <source>Loading %1…</source>
        <translation>Načítá se %1…</translation>
    </message>
    <message>
        <source>Could not read %1.</source>
        <translation>Soubor %1 se nepodařilo přečíst.</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historie</translation>
    </message>
    <message>
        <source>Cannot read the log file %1: %2. Check the name and that you may read it.</source>
        <translation>Soubor záznamu %1 nelze přečíst: %2. Zkontrolujte název a že jej smíte číst.</translation>
    </message>
    <message>
        <source>%1 loaded; readings in it: %2.</source>
        <translation>Soubor %1 načten; odečtů v něm: %2.</translation>
    </message>
    <message>
        <source>Lines that are no readings were skipped: %1 (line %2).</source>
        <translation>Řádky, které nejsou odečty, byly přeskočeny: %1 (č. řádku %2).</translation>
    </message>
    <message>
        <source>The oldest readings were left out, as the history keeps at most %1: %2.</source>
        <translation>Nejstarší odečty byly vynechány, protože historie uchovává nejvýše %1: %2.</translation>
    </message>
    <message>
        <source>The log file %1 was loaded; readings taken from it: %2.</source>
        <translation>Soubor záznamu %1 byl načten; převzatých odečtů: %2.</translation>
    </message>
    <message>
        <source>%1 is no log of readings: none of its lines is one (a log has the header &quot;%2&quot;). Choose a file that &quot;Log to file&quot; or --log wrote.</source>
        <translation>%1 není záznam odečtů: žádný z jeho řádků odečtem není (záznam má hlavičku „%2“). Vyberte soubor, který zapsalo „Log to file“ nebo --log.</translation>
    </message>
</context>
<context>
    <name>zelvitor::ReadingSession</name>
    <message>
        <source>the port was closed</source>
        <translation>port byl zavřen</translation>
    </message>
    <message>
        <source>reading resumes by itself</source>
        <translation>se čtení obnoví samo</translation>
    </message>
</context>
<context>
    <name>zelvitor::SimulatedSensor</name>
    <message>
        <source>cannot create a pseudo-terminal for the simulated sensor: this system has none</source>
        <translation>pro simulované čidlo nelze vytvořit pseudoterminál: tento systém je nemá</translation>
    </message>
    <message>
        <source>cannot create a pseudo-terminal for the simulated sensor: %1</source>
        <translation>pro simulované čidlo nelze vytvořit pseudoterminál: %1</translation>
    </message>
</context>
</TS>
