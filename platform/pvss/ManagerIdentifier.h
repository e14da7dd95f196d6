#pragma once
// ManagerIdentifier: names one manager of the system: system number, manager type, manager number
// and a subtype (replica). Manager::eventId names the event manager, the receiver of requests.

enum ManagerType {
  NO_MAN = 0,
  EVENT_MAN = 1,
  DATA_MAN = 2,
  DRIVER_MAN = 3,
  DB_MAN = 4,
  UI_MAN = 5,
  CTRL_MAN = 6,
  API_MAN = 7,
};

class ManagerIdentifier {
 public:
  ManagerIdentifier() = default;
  ManagerIdentifier(int systemNumber, ManagerType type, int managerNumber, int subtype)
      : system_(systemNumber), type_(type), number_(managerNumber), subtype_(subtype) {}
  ManagerIdentifier(ManagerType type, int managerNumber) : type_(type), number_(managerNumber) {}

  int getSystem() const { return system_; }
  ManagerType getManType() const { return type_; }
  int getManNum() const { return number_; }
  int getSubtype() const { return subtype_; }

  friend bool operator==(const ManagerIdentifier& a, const ManagerIdentifier& b) {
    return a.system_ == b.system_ && a.type_ == b.type_ && a.number_ == b.number_ && a.subtype_ == b.subtype_;
  }

 private:
  int system_ = 0;
  ManagerType type_ = NO_MAN;
  int number_ = 0;
  int subtype_ = 0;
};
