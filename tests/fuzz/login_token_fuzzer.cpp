// The login-token service's reply and the addresses built from its result.

#include "connectors/login_token.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string names = in.ConsumeRandomLengthString(64);
    const int parent = in.ConsumeIntegral<int>();
    const std::string body = in.ConsumeRemainingBytesAsString();

    // The parameters start as a non-empty object, so apply_reply always works on existing content.
    json11::Json plat_params = json11::Json::object{{"kept", 1}};
    const std::string err = login_token::apply_reply(body, plat_params);
    // An empty error string means the reply was accepted. Nothing is checked about plat_params
    // when it was refused.
    if (err.empty()) {
        fuzz::check(plat_params.is_object(), "an accepted reply gives an object");
        fuzz::check(plat_params["from_zytoken_login"].bool_value(), "an accepted reply is marked");
    }
    // game_url runs whether or not the reply was accepted. rfind with position 0 is a prefix test.
    const std::string url = login_token::game_url(plat_params, parent);
    fuzz::check(url.rfind("plat_params=", 0) == 0, "the game address starts with its parameters");
    (void)login_token::main_page_url("http://main/", names, {body, "b"});
    (void)login_token::request_url("http://svc/", body);
    return 0;
}
