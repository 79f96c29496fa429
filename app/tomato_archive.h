// The Tomato archive job: its start (one download at a time, `again` clears the archive first)
// and the task that runs the download on the blocking pool and tells the interface how it ended
// ("tomato-archive", then "data-changed" when it imported).
#pragma once

#include <string>

#include "app/app.h"
#include "core/util/error.h"

namespace vantrel::app {

// Refuses without a key ("Add your Tomato API key first.") or while a download runs ("The Tomato
// download is already running."); otherwise starts the task and returns at once.
Status start_tomato_archive(App& app, bool again);
// The body of the started task (the job's running flag is already set).
void tomato_archive_task(App& app, std::string api_key);

}  // namespace vantrel::app
