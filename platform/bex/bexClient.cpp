/*
 * Gives the three C-linkage client functions their bodies: each passes its arguments unchanged to
 * the process-wide ClientCore, which is created by the first of these calls, and returns its
 * result.
 */
#include "bexClient.h"

#include "bexClientCore.h"

extern "C" {

unsigned int bic_info_service_(const char* service, int kind, int timeout, void* buffer, int bufferSize,
                               bic_info_callback callback, intptr_t tag, void* fill, int fillSize) {
  return bex::ClientCore::instance().requestInfo(service, kind, timeout, buffer, bufferSize, callback,
                                                 tag, fill, fillSize);
}

int bic_cmnd_service_(const char* service, void* data, int size) {
  return bex::ClientCore::instance().sendCommand(service, data, size);
}

void bic_release_service_(unsigned int id) { bex::ClientCore::instance().release(id); }

}  // extern "C"
