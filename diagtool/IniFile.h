#pragma once
// The tool's settings file: a Windows-style INI file ("[Section]", "Key=Value" lines). Sections and
// keys match without regard to case. Writing a key rewrites the file at once and keeps everything
// else in it: other sections, other keys, comments, blank lines and unreadable lines, in their order.
// Any content reads without error; a key that is not there, or not a number where one is asked for,
// gives the caller's default. GUI thread only.
#include <QString>
#include <QStringList>

#include <vector>

class TIniFile {
 public:
  explicit TIniFile(QString fileName);  // reads the file if it exists

  const QString& FileName() const { return FFileName; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  // The names of the keys of a section, in file order.
  QStringList ReadSection(const QString& section) const;

  // Each returns false when the file could not be written; the value is kept in memory either way.
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, int value);
  bool WriteBool(const QString& section, const QString& key, bool value);
  // Why the last write that failed failed.
  const QString& LastError() const { return FLastError; }

 private:
  struct Line {
    QString text;      // as read, or as written
    QString section;   // for a "[...]" line: its name
    QString key;       // for a key line: its name
    QString value;     // for a key line: its value
    bool isSection = false;
    bool isKey = false;
  };
  static Line parse(const QString& text);
  // Index of the section header line, or -1.
  int findSection(const QString& section) const;
  // Index of the key's line within the section, or -1.
  int findKey(const QString& section, const QString& key) const;
  bool save() const;

  QString FFileName;
  std::vector<Line> FLines;
  mutable QString FLastError;
};
