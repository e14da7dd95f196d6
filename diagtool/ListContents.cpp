/*
 * Turns the name server's list deliveries into items, and an item into what choosing it opens.
 * ListItemsOf cuts the bytes at the first NUL, decodes them as UTF-8 and splits them into lines.
 * Node lists are then reduced to node names, sorted with SortItems. HidesPrivateItems and
 * RemovePrivateItems filter service lists, and ChoiceOf reads a server or service entry. No state
 * is kept between calls.
 */
#include "ListContents.h"

#include <algorithm>
#include <cstring>

TListKind ListKindOf(const QString& name) {
  static const char* const texts[] = {"SERVER_LIST", "CLIENT_LIST", "SERVICE_LIST", "NODE_LIST"};
  // The index is the enum value, so a name that contains several of these texts gets the first one
  // in this order.
  for (int kind = 0; kind < 4; ++kind) {
    if (name.contains(QLatin1String(texts[kind]))) return static_cast<TListKind>(kind);
  }
  return OtherListKind;
}

namespace {

// Lines end at CR, LF or CR LF; a final line break adds no empty line.
QStringList splitLines(const QString& text) {
  QStringList lines;
  int start = 0;
  const int n = text.size();
  for (int i = 0; i < n; ++i) {
    QChar c = text[i];
    if (c != '\r' && c != '\n') continue;
    // Each CR, LF or CR LF ends one line: "a\r\n\nb" gives "a", "" and "b".
    lines << text.mid(start, i - start);
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text with no final break keeps its last piece; empty text gives no lines.
  if (start < n) lines << text.mid(start);
  return lines;
}

bool lessNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }

}  // namespace

QStringList ListItemsOf(const char* data, int size, TListKind kind) {
  if (!data || size <= 0) return {};
  // The bytes "ab\0cd" with size 5 give the text "ab".
  const void* nul = std::memchr(data, '\0', static_cast<std::size_t>(size));
  int length = nul ? static_cast<int>(static_cast<const char*>(nul) - data) : size;
  QString text = QString::fromUtf8(data, length);
  // Service list items keep their '|', since ChoiceOf reads the "|RPC" and "|CMD" tags after it.
  if (kind != ServiceListKind) text.replace('|', '\n');
  QStringList lines = splitLines(text);
  if (kind != NodeListKind) return lines;

  QStringList nodes;
  nodes.reserve(lines.size());
  for (const QString& line : lines) {
    int at = line.indexOf('@');
    // "task@node1" gives "node1"; a name is cut to 100 characters.
    nodes << line.mid(at + 1, 100);  // without '@' (-1) this takes the line from its start
  }
  SortItems(nodes);
  QStringList distinct;
  for (const QString& node : nodes) {
    // Drops each name that equals the one kept just before it.
    if (distinct.isEmpty() || distinct.back() != node) distinct << node;
  }
  return distinct;
}

bool HidesPrivateItems(bool hidePrivate, TListKind kind, int size, const QString& serverName,
                       const QString& serviceName) {
  if (!hidePrivate || kind != ServiceListKind || size >= 32767) return false;
  // From BIS_BNS, only its RpcOut service has private items hidden; from any other server, every
  // service list below the size limit does.
  return !(serverName == "BIS_BNS" && serviceName != "BIS_BNS/SERVICE_INFO/RpcOut");
}

void RemovePrivateItems(QStringList& items, const QStringList& patterns) {
  if (patterns.isEmpty()) return;
  // Walking backwards means removeAt never shifts an item that is still to be checked.
  for (int i = items.size() - 1; i >= 0; --i) {
    for (const QString& pattern : patterns) {
      if (items[i].contains(pattern, Qt::CaseSensitive)) {
        items.removeAt(i);
        break;
      }
    }
  }
}

void SortItems(QStringList& items) { std::stable_sort(items.begin(), items.end(), lessNoCase); }

TItemChoice ChoiceOf(const QString& item, TListKind listKind) {
  TItemChoice choice;
  if (listKind == ServerListKind) {
    int at = item.indexOf('@');
    // "+name@host" gives "name"; "-name@host", "@host" and "+@host" open nothing.
    if (at < 0) return choice;  // not a server entry
    QString name = item.left(at);
    if (name.isEmpty() || name.startsWith('-')) return choice;
    if (name.startsWith('+')) name.remove(0, 1);
    if (name.isEmpty()) return choice;
    choice.kind = TItemChoice::ServiceList;
    choice.text = name;
  } else if (listKind == ServiceListKind && !item.isEmpty()) {
    choice.text = item;
    // "|RPC" is tested first, so an item with both tags is refused.
    if (item.contains("|RPC")) choice.kind = TItemChoice::RpcRefused;
    else if (item.contains("|CMD")) choice.kind = TItemChoice::CommandWindow;
    else choice.kind = TItemChoice::DataWindow;
  }
  return choice;
}
