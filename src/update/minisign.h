#pragma once
// Minisign signatures, checked with libsodium: the public key and the
// signature file are parsed here, strictly (exact lengths, canonical
// Base64), and the signed version is compared with the announced one.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/version.h"

namespace update {

// `pubkey` and `signature` are Base64 of the minisign public-key file and of
// the signature file (the forms the configuration and the manifest carry).
// `data` is the whole package. The trusted comment must hold a
// "version:" field equal to `announced`: a signature without one could be
// replayed to roll an install back to an older signed package.
Result<> verify_minisign(std::string_view pubkey, std::string_view signature, std::string_view data,
                         const Version& announced);

}  // namespace update
