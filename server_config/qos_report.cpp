/*
 * Sends QoS step reports from the process-wide Report. report stamps the first call's time and a
 * sequence id, fills report_values from the object's fields and the device, and hands the URL
 * built by report_url to async_http without waiting. qos_info reuses the same fields for the game
 * command.
 */
#include "server_config/qos_report.h"

#include "foundation/device_info.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/str_util.h"
#include "net/async_http.h"
#include "server_config/qos_format.h"

#include <ctime>

namespace qos {

Report* Report::instance()
{
    static Report* report = new Report();
    return report;
}

void Report::report(Step step, const char* step_name)
{
    if (qos_url.empty())
        return;
    const std::int64_t now_s = static_cast<std::int64_t>(std::time(nullptr));
    // A start_at_time of 0 means no report has been sent yet. seq is the MD5 hex digest of the
    // device id followed by the current time in milliseconds, and it stays fixed for the rest of
    // the process.
    if (start_at_time == 0) {
        start_at_time = now_s;
        utils::md5 hash;
        hash.update(utils::get_device_id());
        hash.update(str_util::now_ms_string());
        seq = hash.hexdigest();
        log_printf("report qos::seq = %s", seq.c_str());
    }

    report_values values;
    values.qos_url = qos_url;
    values.seq = seq;
    values.w = w;
    values.n = n;
    values.step = static_cast<int>(step);
    values.step_name = step_name ? step_name : "";
    values.os = utils::get_os_name();
    // This is the number of seconds since the first report, so it is 0 for that first report
    // itself.
    values.elapsed_s = now_s - start_at_time;
    values.v = v;
    values.plat = plat;
    values.device_id = utils::get_device_id();
    async_http::http_get(report_url(values),
                         [](const char* error, const char*, int) { on_report_sent(error); });
}

std::string Report::qos_info() const
{
    return qos_info_text(qos_url, start_at_time, seq, utils::get_device_id());
}

void Report::on_report_sent(const char* error)
{
    if (error)
        log_printf("report qos failed, error:%s", error);
}

}  // namespace qos
