#include "main/commands/batch.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"

namespace orvane::cli {

int run_info(const InfoCommand& info, bool colour) {
  if (runs_as_batch(info.batch)) {
    return run_batch(info, info.options.json, colour, run_info,
                     [](InfoCommand&, bool) { return Placement{}; });
  }
  RunOptions run;
  run.password = info.options.password;
  run.count_text_layers = true;
  return report(inspect_pdf(info.file, run), info.options, colour,
                [&](const InfoResult& r) { return render_info_report(r, colour); });
}

}  // namespace orvane::cli
