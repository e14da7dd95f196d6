#pragma once
// The base of every wrapper of one PVSS datapoint element (DPE): its name and, once resolved, the
// identifiers of the value attribute and the validity attribute of one of its configs, and the value's
// element type. Also the two class-wide synchronous helpers the wrappers resolve names and read
// attribute values with.
//
// Threads: construction and resolution run on the PVSS main thread, which may dispatch PVSS messages
// while a resolution waits for an answer. Other threads may read a resolved wrapper through the
// validated accessors only while the derived class guarantees that no resolution writes the fields at
// the same time (the client wrapper publishes a resolution under its subscription's lock). `valid` is
// atomic so that the main thread's own reads never need that lock.
#include <CharString.h>
#include <DpElementType.h>
#include <DpIdentList.h>
#include <DpIdentifier.h>

#include <atomic>
#include <string>
#include <string_view>

class CdpGetCallBackHandler;

// A wrapper that is not valid was asked for a resolved identifier, type or address.
class CdepException {};

class CsimpleDPEWrapper {
 public:
  CsimpleDPEWrapper(const CsimpleDPEWrapper&) = delete;
  CsimpleDPEWrapper& operator=(const CsimpleDPEWrapper&) = delete;

  // The config whose attributes the wrapper addresses ("original", "online").
  virtual CharString getDPESourceName() const = 0;
  // The attribute of that config that carries validity ("exp_inv", "invalid").
  virtual CharString getValidAttribName() const = 0;
  virtual ~CsimpleDPEWrapper();
  // Resolves anew: not valid from the start of the call, valid again only when every step succeeded.
  // Main thread only.
  virtual bool revalidateDPE();

  bool isValid() const { return valid.load(std::memory_order_acquire); }
  const CharString& getName() const { return name; }
  // Throws CdepException unless the last resolution succeeded.
  void validate() const {
    if (!isValid()) throw CdepException();
  }
  const DpElementType& getTypeOfValueID() const {
    validate();
    return valueType;
  }
  const DpIdentifier& getZORValueID() const {
    validate();
    return dpId_value;
  }
  const DpIdentifier& getZORinvalidBit() const {
    validate();
    return dpId_invalid;
  }
  void mark() { marked = true; }
  void clearMark() { marked = false; }
  bool isMarked() const { return marked; }
  bool operator==(const CsimpleDPEWrapper& other) const { return name == other.name; }

  // The element type of the resolved value attribute; PVSS's answer is not examined (always true).
  bool retrieveDPEsValueType(DpElementType& dpeType) const;

  // Appends the identifier of each of the `noNames` attribute names, in order. Returns the number of
  // items now in the list, or 0 (after reporting it) at the first unknown name.
  static int makeListOfDPEs(DpIdentList& dpList, const CharString* dpNames, int noNames);
  // makeListOfDPEs for one name: appends its identifier, or reports the unknown name and returns false.
  static bool appendIdOf(DpIdentList& dpList, const char* dpName);
  // Reads the attributes synchronously: returns when the handler has an answer item for every
  // identifier, or after the wait limit. The answer arrives inside a nested dispatch, so other
  // callbacks of the bridge may run meanwhile. False when the request could not be sent or the wait
  // ended short; the caller then treats what it asked for as unavailable.
  static bool getValuesOfDPEs(CdpGetCallBackHandler& handler, const DpIdentList& list);

  // How long getValuesOfDPEs waits for an answer before it gives up.
  static constexpr int answerWaitLimitMs = 5000;

 protected:
  explicit CsimpleDPEWrapper(const CharString& dpeName);

  // What the base resolution finds, gathered before anything of it is handed out.
  struct BaseResolution {
    DpIdentifier value;
    DpIdentifier invalid;
    DpElementType type = DPELEMENT_NOELEMENT;
  };
  // The names "<dpe>:_<config>.._<attribute>" of one DPE's attributes, built in one buffer that keeps
  // its storage: a resolution looks up several, and fresh concatenations cost an allocation each.
  class AttributeNames {
   public:
    explicit AttributeNames(const CharString& dpe);
    // Valid until the next call.
    const char* operator()(std::string_view config, std::string_view attribute);

   private:
    std::string text;
    size_t dpeEnd;         // the length of "<dpe>:_"
    size_t configEnd = 0;  // the length of "<dpe>:_<config>.._" for the config named last; 0 before
  };

  // The base resolution's lookups into `found`, touching no field; true when all succeeded.
  bool resolveBase(BaseResolution& found, AttributeNames& attribute) const;
  // Hands a resolution out. A derived class whose wrapper is read by other threads calls these only
  // while those readers are excluded.
  void storeBase(const BaseResolution& found);
  void setValid(bool isNowValid) { valid.store(isNowValid, std::memory_order_release); }

 private:
  // The name first: the tables compare it, and in this order a client wrapper fits a smaller
  // allocation (every listed DPE has one).
  const CharString name;
  DpIdentifier dpId_value;
  DpElementType valueType = DPELEMENT_NOELEMENT;
  DpIdentifier dpId_invalid;
  // Main thread only.
  bool marked = false;
  std::atomic<bool> valid{false};
};
