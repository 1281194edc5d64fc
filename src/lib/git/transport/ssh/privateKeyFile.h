#pragma once

#include <string>
#include <string_view>

namespace git {

/// The public key blob that an OpenSSH private key file ("-----BEGIN OPENSSH PRIVATE KEY-----",
/// the openssh-key-v1 format) carries unencrypted ahead of its private part, whether or not that
/// part has a passphrase; empty for any other text (PEM keys, whose public half is inside the
/// encrypted part). Nothing is decrypted.
std::string PrivateKeyFilePublicBlob(std::string_view fileText);

}  // namespace git
