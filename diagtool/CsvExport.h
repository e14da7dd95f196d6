#pragma once
// What a list or data window exports: rows of fields (time, service, values), written as CSV
// (comma-separated, a field with a comma, quote or line break in quotes, quotes doubled, CR LF
// after each row), and read back the same way.
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace Csv {

QString Text(const QList<QStringList>& rows);
// The rows of a CSV text as Text writes it.
QList<QStringList> Rows(const QString& text);
// Writes Text(rows) to `path`; false with the reason in `error` when it cannot.
bool Write(const QString& path, const QList<QStringList>& rows, QString* error);
// Asks for a file (a dialog over `parent`) and writes `rows` to it; a box captioned `title` says when
// it cannot be written. GUI thread only.
void AskAndWrite(QWidget* parent, const QString& title, const QList<QStringList>& rows);

}  // namespace Csv
