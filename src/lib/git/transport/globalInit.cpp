#include "lib/git/transport/globalInit.h"

#include <libssh/libssh.h>

#include <array>
#include <mutex>

#include "lib/git/errors.h"

namespace git {
namespace {

// One lock per kind of data curl may share; only TLS sessions (and the share's own bookkeeping)
// are shared, but curl asks by kind.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
CURLSH* share = nullptr;
std::once_flag initOnce;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks.at(data).lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks.at(data).unlock(); }

void initOnceBody() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("cannot initialise libcurl");
  if (ssh_init() != SSH_OK) throw Error("cannot initialise libssh");
  share = curl_share_init();
  if (share == nullptr) throw Error("cannot initialise libcurl");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

}  // namespace

void GlobalInit() { std::call_once(initOnce, initOnceBody); }

CURLSH* CurlShare() {
  GlobalInit();
  return share;
}

}  // namespace git
