/* The Bex client library: three functions with C linkage.
 *
 * bic_info_service_ asks for the contents of a service, once (kind 1) or as a subscription: kinds 0
 * and 4 deliver the current contents and again on every change, kind 32 only on changes. Every
 * delivery calls `callback` on a thread of the library with the address of a copy of `tag`, the
 * address of the bytes (valid during the call) and the address of their count. A service that
 * cannot be reached delivers `fill` (`fillSize` bytes) instead; a subscription keeps waiting and
 * delivers the contents again by itself when a server offers the service. Returns the request's id,
 * or 0 when the arguments are unusable (no name, no callback, unknown kind).
 * `timeout` is how many seconds a request waits for its first answer (0 or less: 5 s); a request
 * that no server or name server answers by then (stopped, hung) delivers `fill`: a single read ends
 * with that, a subscription keeps waiting and delivers what comes later. When `buffer` is given, each
 * delivery is copied into it (at most `bufferSize` bytes) and delivered from there.
 *
 * bic_release_service_ ends a request. When it returns, no delivery for that id is running (unless it
 * is called from inside that delivery) and none will follow.
 *
 * bic_cmnd_service_ sends `size` bytes to a command service. It returns 1 when the service's
 * handler received them, 0 when the service could not be reached or has no such command (after at
 * most a few seconds). Called from inside a delivery it does not wait and returns 1 once queued.
 *
 * The name server is found through BEX_DNS_NODE and BEX_DNS_PORT (default 127.0.0.1:2505), read at
 * the first call.
 */
#ifndef BEX_CLIENT_H
#define BEX_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*bic_info_callback)(intptr_t* tag, void* data, int* size);

unsigned int bic_info_service_(const char* service, int kind, int timeout, void* buffer, int bufferSize,
                               bic_info_callback callback, intptr_t tag, void* fill, int fillSize);
int bic_cmnd_service_(const char* service, void* data, int size);
void bic_release_service_(unsigned int id);

#ifdef __cplusplus
}
#endif

#endif
