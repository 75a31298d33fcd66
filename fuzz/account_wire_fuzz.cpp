// The account wire model: a record read from the identity service or the keychain is written back
// (to the keychain, for a session) and read again; the second reading equals the first and writing
// it again gives the same bytes. Readers fail only with TrelvoDecodingError.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/AuthClient.h"
#include "TrelvoAccount/client/LibVersionPolicy.h"
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TasResponse.h"
#include "TrelvoAccount/client/TrelvoAccount.h"
#include "TrelvoAccount/client/TrelvoDecodingError.h"
#include "TrelvoAccount/client/TrelvoJSON.h"

using namespace trelvo;
using quorvane::fuzz::require;

namespace {

template <typename T> void roundTrip(const QByteArray &bytes)
{
    T first;
    try {
        first = TrelvoJSON::decode<T>(bytes);
    } catch (const TrelvoDecodingError &) {
        return;
    }
    const QByteArray written = TrelvoJSON::encode(first);
    T second;
    try {
        second = TrelvoJSON::decode<T>(written);
    } catch (const TrelvoDecodingError &error) {
        quorvane::fuzz::fail("what was read and written reads again", error.description());
    }
    require(second == first, "the second reading equals the first", QString::fromUtf8(written));
    require(TrelvoJSON::encode(second) == written, "writing it again gives the same bytes");
}

template <typename T> void readOnly(const QByteArray &bytes)
{
    try {
        (void)TrelvoJSON::decode<T>(bytes);
    } catch (const TrelvoDecodingError &) { }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 7) {
    case 0:
        roundTrip<TasResponse>(bytes);
        break;
    case 1:
        roundTrip<StoredSession>(bytes);
        break;
    case 2:
        roundTrip<TrelvoAccount>(bytes);
        break;
    case 3:
        roundTrip<LibVersionPolicy>(bytes);
        break;
    case 4:
        roundTrip<AuthClient::AppleAuthcodeResponse>(bytes);
        break;
    case 5:
        readOnly<AuthClient::AppDataTokenResponse>(bytes);
        break;
    default:
        readOnly<AuthClient::ErrorPayload>(bytes);
        break;
    }
    return 0;
}
