#include "connectors/ihost_connector.h"

void ihost_connector::get_params_from_token(std::function<void(const std::string& error)> done)
{
    // A connector without login parameters has nothing to fetch.
    if (done)
        done(std::string());
}
