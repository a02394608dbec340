#pragma once
// SHA-256 content ids: 64 lowercase hex digits. The id of every stored
// object and of every seal.

#include <string>
#include <string_view>

namespace zorv {

std::string hash_bytes(std::string_view bytes);

// Loads the crypto library and sets up its digests, which takes milliseconds
// once per process; a caller that will hash soon runs this beside other work
// so the first hash need not wait for it.
void prepare_hashing();

// True for the form of an object or seal id: exactly 64 lowercase hex digits.
bool is_object_id(std::string_view id);

// Lowercase hex of raw bytes, two digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);

}  // namespace zorv
