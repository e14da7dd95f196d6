#pragma once
// The wrapper of one client DPE: a DPE that receives the value of one tag of one Zor publication, as
// its address config names it. Adds to the base the client address (the text of the DPE's
// _address.._reference: publication, the byte 0x1A, tag), the identifiers of the two user bits of its
// original value, and the link to the one mapping that feeds it.
//
// Threads: construction, resolution and address reading run on the PVSS main thread (the reading
// waits for PVSS answers by dispatching). The Zor library's threads read the identifiers through the
// validated accessors while they hold the lock of the subscription that owns this wrapper's mapping.
// A resolution therefore finds everything first and hands it out under that same lock: no reader ever
// sees an identifier being rewritten.
// The address and `mapping` are used on the main thread only.
#include "client/simpleDPEWrapper.h"

class ClientResolutionBatch;
class CzorDataMapping;

class CdpeWrapper : public CsimpleDPEWrapper {
 public:
  explicit CdpeWrapper(const CharString& dpeName);

  CharString getDPESourceName() const override { return "original"; }
  CharString getValidAttribName() const override { return "exp_inv"; }
  // The mapping must already be gone.
  ~CdpeWrapper() override;
  // A batch of one (see the batch form).
  bool revalidateDPE() override;
  // Resolves anew from what `batch` looked up and read for this DPE's name at `entry`; the same steps,
  // reports and result as a resolution on its own. The wrapper stays readable with its previous
  // resolution until the new one is handed out.
  bool revalidateDPE(const ClientResolutionBatch& batch, int entry);

  CzorDataMapping* getMapping() const { return mapping; }
  void setMapping(CzorDataMapping* theMapping) { mapping = theMapping; }

  const CharString& getZorAddress() const {
    validate();
    return nameOfZORPublication;
  }
  const DpIdentifier& getZORusrBit1ID() const {
    validate();
    return dpId_usrBit1;
  }
  const DpIdentifier& getZORusrBit2ID() const {
    validate();
    return dpId_usrBit2;
  }

 private:
  // Runs `publish` while no notification of the mapping's subscription reads this wrapper.
  template <typename Publish>
  void whileUnread(Publish publish);
  // Takes the address config from the batch's entry; true with the reference text in `zorAddress`
  // when the config exists, its driver is exactly "ZOR" and the reference was answered. Reports what
  // is wrong otherwise.
  bool retriveZORAddress(CharString& zorAddress, const ClientResolutionBatch& batch, int entry) const;

  DpIdentifier dpId_usrBit1;
  DpIdentifier dpId_usrBit2;
  CharString nameOfZORPublication;
  CzorDataMapping* mapping = nullptr;
};
