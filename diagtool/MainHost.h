#pragma once
// What the child windows use of the main window that holds them: the settings, the font and refresh
// period for new windows, the hide-private flag and patterns, the chosen server, opening further
// windows and following which child is active. The children see the main window only through this,
// so that they do not depend on the frame, its actions and tool bars.
// GUI thread only.
#include <QFont>
#include <QString>
#include <QStringList>

class TChildForm;
class TIniFile;
class TListForm;

// What the tool shows beyond its designed windows, each switched from the Misc menu; all off by
// default.
struct TExtras {
  bool TypedFields = false;  // a format text of several fields is shown field by field
  bool ChangeMarks = false;  // values changed since the previous delivery in another colour
  bool History = false;      // numeric services with a plot of their last deliveries
};

// The kinds of child windows that OpenChild makes.
enum class ChildKind { List = 0, Data = 1, Command = 2, Query = 3 };

class TMainHost {
 public:
  // The settings file, shared by every window.
  virtual TIniFile& IniFile() const = 0;
  // Given to each new child window.
  virtual const QFont& ChildFont() const = 0;
  virtual int RefreshPeriod() const = 0;
  // Whether list windows hide the services that match PrivateInfo.
  virtual bool HidePrivate() const = 0;
  virtual const QStringList& PrivateInfo() const = 0;
  virtual const QString& ServerName() const = 0;
  virtual void SetServerName(const QString& name) = 0;
  virtual void SetServerCount(int count) = 0;
  // A list of the name server's own could not be read: the person is told which address was tried.
  virtual void ReportNameServerError() = 0;
  // A list of the name server's own was read: an error reported before has ended.
  virtual void NameServerReached() = 0;
  virtual const TExtras& Extras() const = 0;
  // The caption of message boxes.
  virtual QString Title() const = 0;

  // Brings the child captioned `text` to the front, or creates one of `kind`; none when the kind
  // cannot be made.
  virtual TChildForm* OpenChild(const QString& text, ChildKind kind) = 0;

  // Activation: each child sets its slot on activation and clears it on deactivation and close.
  virtual void SetActiveList(TListForm* window) = 0;
  virtual void SetActiveData(TChildForm* window) = 0;
  virtual void SetActiveCommand(TChildForm* window) = 0;
  // Whether `window` holds one of the three active slots.
  virtual bool IsActive(const TChildForm* window) const = 0;
  // A child is being destroyed: no activation change reaches it any more.
  virtual void ForgetChild(TChildForm* window) = 0;

 protected:
  ~TMainHost() = default;
};
