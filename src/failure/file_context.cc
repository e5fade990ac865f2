#include "failure/file_context.h"

#include "failure/run_error.h"

namespace borderwright {

std::shared_ptr<const FileContext> KeepFileContext(
    int channel, bool output, FileAction action, std::string_view path,
    int host_result, std::string_view target,
    std::optional<std::uint32_t> link_owner) noexcept {
  std::shared_ptr<const FileContext> kept;
  IfMemoryAllows([&] {
    kept = std::make_shared<const FileContext>(
        FileContext{.channel = channel,
                    .output = output,
                    .action = action,
                    .path = std::string(path),
                    .target = std::string(target),
                    .host_result = host_result,
                    .link_owner = link_owner});
  });
  return kept;
}

}  // namespace borderwright
