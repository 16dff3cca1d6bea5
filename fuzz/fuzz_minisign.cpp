// The readers of minisign's files: the input is read as a public key and as
// a signature file, and every signature read is verified against a fixed
// message with every key read.
// Invariants: a refusal has a reason; an accepted key has an 8-byte id and a
// 32-byte key; an accepted signature has an 8-byte id; a verification with a
// key of another id fails with a reason, and nothing forged by the fuzzer
// verifies against the fixed key below.

#include "fuzz/FuzzSupport.h"
#include "release/MinisignKey.h"
#include "release/MinisignSignature.h"

#include <cstdint>

namespace {

// A real key (made with minisign -G) whose secret the fuzzer does not have.
const QByteArray kKey = "untrusted comment: minisign public key 891EC192D969554F\n"
                        "RWRPVWnZksEeiUPxVKu2AtN0giJykqj4NCRLtnffwBMg1gz3N2U0t549\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    FUZZ_CHECK(MinisignKey::Parse(kKey, nullptr));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<MinisignKey> key = MinisignKey::Parse(content, &error);
    if (key) {
        FUZZ_CHECK(key->KeyId().size() == 8 && key->PublicKey().size() == 32);
        FUZZ_CHECK(!key->KeyIdText().isEmpty());
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    error.clear();
    const std::optional<MinisignSignature> signature = MinisignSignature::Parse(content, &error);
    if (!signature) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(signature->KeyId().size() == 8);
    const MinisignKey fixed = *MinisignKey::Parse(kKey, nullptr);
    const QByteArray message = "0123456789abcdef  version.txt\n";
    error.clear();
    // Nothing the fuzzer makes is signed by this key's secret.
    const bool verified = signature->Verify(message, fixed, &error);
    FUZZ_CHECK(!verified && !error.isEmpty());
    if (key) {
        error.clear();
        if (!signature->Verify(message, *key, &error))
            FUZZ_CHECK(!error.isEmpty());
    }
    return 0;
}
