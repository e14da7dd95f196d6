#pragma once
// How a list window reads the name server's lists: pure functions from delivered bytes and names to
// list items and choices, apart from any window.
#include <QString>
#include <QStringList>

enum TListKind { ServerListKind = 0, ClientListKind = 1, ServiceListKind = 2, NodeListKind = 3, OtherListKind = -1 };

// The index of the first of "SERVER_LIST", "CLIENT_LIST", "SERVICE_LIST", "NODE_LIST" that occurs in
// `name`, or -1.
TListKind ListKindOf(const QString& name);

// The items of a delivery of `size` bytes for a list of `kind`. The text ends at the first NUL or at
// `size`; for every kind but the service list, '|' also ends a line. A node list becomes the sorted
// distinct node names of its entries. Any bytes are accepted.
QStringList ListItemsOf(const char* data, int size, TListKind kind);

// Whether private services are hidden from a delivery: only in service lists below 32767 bytes, and
// not in the name server's own service list (its query answer excepted).
bool HidesPrivateItems(bool hidePrivate, TListKind kind, int size, const QString& serverName,
                       const QString& serviceName);
// Removes every item that contains one of `patterns` (case-sensitive).
void RemovePrivateItems(QStringList& items, const QStringList& patterns);

// Sorts without regard to case, keeping the delivery order of equal items.
void SortItems(QStringList& items);

// What choosing an item opens.
struct TItemChoice {
  enum Kind { Nothing, ServiceList, DataWindow, CommandWindow, RpcRefused } kind = Nothing;
  QString text;  // the server for ServiceList, the item for the windows
};
TItemChoice ChoiceOf(const QString& item, TListKind listKind);
