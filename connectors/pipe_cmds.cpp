/*
 * Parses each text that a command reader yields as JSON and passes the valid ones on, with a cap
 * on texts per call.
 */
#include "connectors/pipe_cmds.h"

#include "foundation/log.h"

#include <string>

namespace pipe {

std::size_t drain_cmds(const std::function<const char*()>& next,
                       const std::function<void(const json11::Json&)>& on_cmd, std::size_t max_msgs)
{
    std::size_t taken = 0;
    while (taken < max_msgs) {
        const char* text = next();
        if (!text)
            break;
        // Invalid texts count toward max_msgs too.
        ++taken;
        std::string err;
        json11::Json cmd = json11::Json::parse(text, err);
        if (!err.empty()) {
            log_printf("recv invalid json format cmd, %s", err.c_str());
            continue;
        }
        if (on_cmd)
            on_cmd(cmd);
    }
    return taken;
}

}  // namespace pipe
