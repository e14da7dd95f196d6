// The settings file: case-insensitive reading, writing that keeps everything else, any content.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "IniFile.h"

// Each test works on its own file name inside one temporary directory, which lives as long as the
// test object. The helpers write and read those files byte for byte, outside the class under test.
class IniFileTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QString path(const QString& name) { return dir.filePath(name); }
  // The content is written exactly as given, so CR LF pairs, embedded NULs and lines without an
  // end reach the file unchanged.
  void write(const QString& file, const QByteArray& content) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // A file that cannot be opened reads as an empty array, so a later comparison fails on the
  // content.
  QByteArray read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private slots:
  // With no file at all, every read gives its default, and a section that was never written reads
  // as an empty key list.
  void missingFileGivesDefaults() {
    TIniFile ini(path("none.INI"));
    QCOMPARE(ini.ReadInteger("General", "Width", 870), 870);
    QCOMPARE(ini.ReadString("General", "Font Name", "x"), QString("x"));
    QCOMPARE(ini.ReadBool("General", "Sorted", true), true);
    QVERIFY(ini.ReadSection("Server Private Info").isEmpty());
  }

  void readsWithoutRegardToCase() {
    // Keys and section names match whatever their case, and spaces around '=' are dropped, so
    // "WIDTH = 100" reads as 100. A line without '=', such as SECRET, is no key, while "_x=" with
    // an empty value is one.
    write(path("a.INI"), "; comment\r\n[general]\r\nWIDTH = 100\r\nhide private info=0\r\n"
                         "[Server Private Info]\r\nPRIV=1\r\nSECRET\r\n_x=\r\n[List Form]\r\nheight=77\r\n");
    TIniFile ini(path("a.INI"));
    QCOMPARE(ini.ReadInteger("General", "Width", 1), 100);
    QCOMPARE(ini.ReadBool("GENERAL", "Hide Private Info", true), false);
    QCOMPARE(ini.ReadSection("server private info"), (QStringList{"PRIV", "_x"}));
    QCOMPARE(ini.ReadInteger("List Form", "Height", 1), 77);
    // Width exists only under [general], so List Form falls back to its default of 5.
    QCOMPARE(ini.ReadInteger("List Form", "Width", 5), 5);
  }

  // Writing changes only what it must. The value of width is replaced, but the key keeps the
  // file's spelling. The new key goes right after the section's last key, ahead of its trailing
  // comment. An unknown section is appended at the end after a blank line, with CR LF breaks.
  void writingKeepsOtherContent() {
    const QByteArray before = "; my notes\r\n[Other]\r\nkeep=this\r\n\r\n[general]\r\nwidth=1\r\n; end of general\r\n"
                              "garbage line\r\n";
    write(path("b.INI"), before);
    TIniFile ini(path("b.INI"));
    QVERIFY(ini.WriteInteger("General", "Width", 870));
    QVERIFY(ini.WriteString("General", "Font Name", "Sans"));
    QVERIFY(ini.WriteInteger("List Form", "Data Access", 1));
    QCOMPARE(read(path("b.INI")),
             QByteArray("; my notes\r\n[Other]\r\nkeep=this\r\n\r\n[general]\r\nwidth=870\r\nFont Name=Sans\r\n"
                        "; end of general\r\ngarbage line\r\n\r\n[List Form]\r\nData Access=1\r\n"));
    // A second object reads the file again, which shows that each write went to disk at once.
    TIniFile again(path("b.INI"));
    QCOMPARE(again.ReadInteger("list form", "data access", 0), 1);
    QCOMPARE(again.ReadString("Other", "keep", ""), QString("this"));
  }

  void badContentReadsAsDefaults_data() {
    QTest::addColumn<QByteArray>("content");
    // The explicit length of 12 keeps the leading NUL and every byte after it.
    QTest::newRow("binary") << QByteArray("\x00\xff[\x01]\n=\n==\n[", 12);
    QTest::newRow("unclosed section") << QByteArray("[General\nWidth=5\n");
    QTest::newRow("not a number") << QByteArray("[General]\nWidth=abc\n");
    QTest::newRow("overflow") << QByteArray("[General]\nWidth=99999999999999999999\n");
    // 1 << 20 gives 1048576 nines on a final line with no line break.
    QTest::newRow("huge line") << QByteArray("[General]\nWidth=") + QByteArray(1 << 20, '9');
  }
  void badContentReadsAsDefaults() {
    QFETCH(QByteArray, content);
    write(path("c.INI"), content);
    TIniFile ini(path("c.INI"));
    QCOMPARE(ini.ReadInteger("General", "Width", 870), 870);
    // Even after unreadable content, a write must succeed and must be readable by a fresh object.
    QVERIFY(ini.WriteInteger("General", "Height", 640));
    QCOMPARE(TIniFile(path("c.INI")).ReadInteger("General", "Height", 0), 640);
  }

  // Each CR and each LF in a value becomes a space, so "a\nb=c\r\n[x]" is stored as "a b=c  [x]",
  // with two spaces for the CR LF. The "[x]" therefore never starts a section.
  void valueWithLineBreakStaysOneLine() {
    TIniFile ini(path("d.INI"));
    ini.WriteString("General", "Test Server Name", "a\nb=c\r\n[x]");
    TIniFile again(path("d.INI"));
    QCOMPARE(again.ReadString("General", "Test Server Name", ""), QString("a b=c  [x]"));
    QVERIFY(again.ReadSection("x").isEmpty());
  }

  // The folder does not exist, so the write reports false. The value is still kept in memory, and
  // a read on the same object returns 1.
  void unwritableFileReportsFailure() {
    TIniFile ini(dir.filePath("no/such/folder/e.INI"));
    QVERIFY(!ini.WriteInteger("General", "Width", 1));
    QCOMPARE(ini.ReadInteger("General", "Width", 0), 1);
  }
};

QTEST_APPLESS_MAIN(IniFileTest)
#include "IniFileTest.moc"
