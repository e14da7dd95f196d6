/*
 * Turns rows into CSV text, parses such text back into rows, and saves through QSaveFile, which
 * writes to a temporary file and replaces the target only when commit succeeds. AskAndWrite puts a
 * save dialog and an error box around Write.
 */
#include "CsvExport.h"

#include <QFileDialog>
#include <QMessageBox>

#include <QSaveFile>

namespace Csv {
namespace {

QString field(const QString& value) {
  // A field is quoted only when it needs it: a"b,c becomes "a""b,c".
  if (!value.contains(',') && !value.contains('"') && !value.contains('\r') && !value.contains('\n')) return value;
  QString quoted = value;
  quoted.replace('"', "\"\"");
  return '"' + quoted + '"';
}

}  // namespace

QString Text(const QList<QStringList>& rows) {
  QString text;
  for (const QStringList& row : rows) {
    for (qsizetype i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += field(row[i]);
    }
    text += "\r\n";
  }
  return text;
}

QList<QStringList> Rows(const QString& text) {
  QList<QStringList> rows;
  QStringList row;
  QString value;
  bool quoted = false, any = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote, a single quote ends the quoted part,
      // and commas and line breaks are kept as text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        value += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        value += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row << value;
      value.clear();
      any = true;
    } else if (c == '\r' || c == '\n') {
      // CR LF counts as one row end, and a lone CR or LF also ends a row; an empty line gives a
      // row with one empty field.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row << value;
      rows << row;
      row.clear();
      value.clear();
      any = false;
    } else {
      value += c;
      any = true;
    }
  }
  // `any` is set only when the last line has content without a line break after it, so "a,b" and
  // "a,b\r\n" both give the single row [a, b] and no trailing empty row.
  if (any) {
    row << value;
    rows << row;
  }
  return rows;
}

bool Write(const QString& path, const QList<QStringList>& rows, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  file.write(Text(rows).toUtf8());
  if (file.commit()) return true;
  if (error) *error = file.errorString();
  return false;
}

}  // namespace Csv

void Csv::AskAndWrite(QWidget* parent, const QString& title, const QList<QStringList>& rows) {
  QFileDialog dialog(parent, "Export CSV");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({"CSV files (*.csv)", "All files (*)"});
  dialog.setDefaultSuffix("csv");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // A cancelled dialog writes nothing and shows no message.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString error;
  if (!Write(dialog.selectedFiles().first(), rows, &error)) {
    QMessageBox::warning(parent, title, "The CSV file cannot be written: " + error, QMessageBox::Ok);
  }
}
