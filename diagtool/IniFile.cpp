/*
 * Keeps the settings file in memory as a list of parsed lines, each with the exact text it was
 * read or written as. The constructor reads and parses the file once. Reads find the section
 * header with findSection, then the key with findKey, searching only up to the next header. Each
 * Write* call edits or inserts one line and then calls save, which writes every line back through
 * QSaveFile, so the old file is replaced only when the commit succeeds. A failed save records its
 * reason in FLastError and keeps the in-memory edit.
 */
#include "IniFile.h"

#include <QFile>
#include <QSaveFile>

// A file that is missing or cannot be opened leaves no lines, so every read returns the caller's
// default.
TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {
  QFile file(FFileName);
  if (!file.open(QIODevice::ReadOnly)) return;
  // Settings files are small; one far too big to be ours is read only in part rather than not at all.
  constexpr qint64 limit = 16 * 1024 * 1024;
  QString content = QString::fromUtf8(file.read(limit));
  // CR LF is replaced before a lone CR, so "a\r\nb" becomes "a\nb" and not "a\n\nb" with an empty
  // line between.
  content.replace("\r\n", "\n");
  content.replace('\r', '\n');
  const QStringList lines = content.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    // Text that ends in a line break splits into a last empty piece; keeping it would make save
    // add one more blank line on every round trip.
    if (i == lines.size() - 1 && lines[i].isEmpty()) break;  // the final line break
    FLines.push_back(parse(lines[i]));
  }
}

// A '[' line with no ']' is kept as plain text, as are comments and lines without a key before
// '='. The key and value are trimmed, and the value keeps any later '=': "a = b=c" gives key "a"
// and value "b=c".
TIniFile::Line TIniFile::parse(const QString& text) {
  Line line;
  line.text = text;
  QString t = text.trimmed();
  if (t.startsWith('[')) {
    int close = t.indexOf(']');
    if (close > 0) {
      line.isSection = true;
      line.section = t.mid(1, close - 1).trimmed();
    }
    return line;
  }
  if (t.startsWith(';') || t.startsWith('#')) return line;
  int eq = t.indexOf('=');
  if (eq <= 0) return line;
  line.isKey = true;
  line.key = t.left(eq).trimmed();
  line.value = t.mid(eq + 1).trimmed();
  return line;
}

// Only the first header with the name is found; keys under a repeated header of the same name are
// never read or written.
int TIniFile::findSection(const QString& section) const {
  for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
    if (FLines[i].isSection && FLines[i].section.compare(section, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

int TIniFile::findKey(const QString& section, const QString& key) const {
  int start = findSection(section);
  if (start < 0) return -1;
  // The search stops at the next header, and the first matching key wins.
  for (int i = start + 1; i < static_cast<int>(FLines.size()) && !FLines[i].isSection; ++i) {
    if (FLines[i].isKey && FLines[i].key.compare(key, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  int i = findKey(section, key);
  return i < 0 ? def : FLines[i].value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  int i = findKey(section, key);
  if (i < 0) return def;
  bool ok = false;
  const QString& v = FLines[i].value;
  // "0x1F" reads as 31; "12abc" or "yes" is not a number and gives the default.
  int value = v.startsWith("0x", Qt::CaseInsensitive) ? v.mid(2).toInt(&ok, 16) : v.toInt(&ok, 10);
  return ok ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // Any nonzero number is true, so "2" reads as true.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  int start = findSection(section);
  if (start < 0) return keys;
  for (int i = start + 1; i < static_cast<int>(FLines.size()) && !FLines[i].isSection; ++i) {
    if (FLines[i].isKey) keys << FLines[i].key;
  }
  return keys;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // A line break in a value would make a line of its own when read back.
  QString clean = value;
  clean.replace('\r', ' ').replace('\n', ' ');
  Line line;
  line.isKey = true;
  line.key = key;
  line.value = clean.trimmed();
  line.text = key + "=" + line.value;

  int existing = findKey(section, key);
  if (existing >= 0) {
    line.key = FLines[existing].key;  // keep the spelling found in the file
    line.text = line.key + "=" + line.value;
    FLines[existing] = line;
    return save();
  }
  int start = findSection(section);
  if (start < 0) {
    // A blank line separates the new section unless the file is empty or already ends in a blank
    // line.
    if (!FLines.empty() && !FLines.back().text.trimmed().isEmpty()) FLines.push_back(parse(""));
    FLines.push_back(parse("[" + section + "]"));
    FLines.push_back(line);
    return save();
  }
  // After the section's last key, so that comments and blank lines after it stay where they are.
  int insertAt = start + 1;
  // A section without keys gets the new key right after its header.
  for (int i = start + 1; i < static_cast<int>(FLines.size()) && !FLines[i].isSection; ++i) {
    if (FLines[i].isKey) insertAt = i + 1;
  }
  FLines.insert(FLines.begin() + insertAt, line);
  return save();
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

// Every line is written as UTF-8 ending in CR LF, whatever endings the file had when read.
bool TIniFile::save() const {
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly)) {
    FLastError = file.errorString();
    return false;
  }
  QByteArray out;
  for (const Line& line : FLines) {
    out += line.text.toUtf8();
    out += "\r\n";
  }
  file.write(out);
  if (file.commit()) return true;
  FLastError = file.errorString();
  return false;
}
