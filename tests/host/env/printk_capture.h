// The host kernel log also keeps every record as text, so a test can check what was logged.
#pragma once
#include <string>

/* Everything printed since the last clear. */
extern std::string zorvo_host_log;
