// What host platforms hand over: the QQ Game hall's and box's command lines
// and the hall's messages, and the Steam bridge's reply.

#include "connectors/qq_params.h"
#include "connectors/steam_params.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // `returned` and `now` can be any value, including negatives and the extremes.
    const int returned = in.ConsumeIntegral<int>();
    const std::int64_t now = in.ConsumeIntegral<std::int64_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();

    const qq::hall_args hall = qq::parse_hall_cmd(text);
    const qq::box_args box = qq::parse_box_cmd(text);
    (void)qq::game_url(hall.who, false, now, returned, "http://cfg", text);
    (void)qq::game_url(box.who, true, now, returned, "http://cfg", "");
    (void)qq::hall_url(hall.port, hall.who.openid);
    const qq::hall_msg msg = qq::parse_hall_msg(text);
    // A message that fails to parse must carry an empty command and a zero show value.
    if (!msg.valid)
        fuzz::check(msg.cmd.empty() && msg.show == 0, "an invalid message carries nothing");

    const std::size_t buffer = text.size();
    // The reply length is derived from a claimed count and the real buffer size. It must be zero
    // or leave at least one byte for a terminator, whatever `returned` says.
    const std::size_t n = steam::reply_length(returned, buffer);
    fuzz::check(n == 0 || n < buffer, "the reply stays before the terminator");
    // Because n is at most the text size, substr never throws here.
    const json11::Json reply = steam::parse_reply(text.substr(0, n));
    fuzz::check(reply.is_object(), "a reply is always an object");
    const json11::Json params = steam::plat_params(reply, now, "steam");
    (void)steam::game_url(reply["web"].bool_value(), "http://main/p", params,
                          steam::sdk_suffix("http://cfg", text));
    (void)steam::pay_result_msg(text, true);
    return 0;
}
