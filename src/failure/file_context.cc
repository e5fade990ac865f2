/*
 * Builds the read-only file details that a RunError shares, each function handing a lambda that
 * fills in fields to one helper that does the allocating and answers null when it fails.
 */
#include "failure/file_context.h"

#include <utility>

#include "failure/run_error.h"

namespace borderwright {

namespace {

// `made` to attach to a RunError; null when no memory is left for it.
template <class Make>
std::shared_ptr<const FileContext> Kept(Make&& make) noexcept {
  std::shared_ptr<const FileContext> kept;
  // The string copies in `make` and the shared allocation both run inside this call, so a
  // std::bad_alloc from either leaves `kept` null instead of escaping a noexcept function.
  IfMemoryAllows([&] {
    FileContext made;
    make(made);
    kept = std::make_shared<const FileContext>(std::move(made));
  });
  return kept;
}

}  // namespace

std::shared_ptr<const FileContext> KeepFileContext(
    int channel, bool output, FileAction action, std::string_view path,
    int host_result, std::string_view target,
    std::optional<std::uint32_t> link_owner) noexcept {
  return Kept([&](FileContext& made) {
    made.channel = channel;
    made.output = output;
    made.action = action;
    made.path = std::string(path);
    made.target = std::string(target);
    made.host_result = host_result;
    made.link_owner = link_owner;
  });
}

std::shared_ptr<const FileContext> KeepNameRefusal(
    NameRule rule, std::string_view part) noexcept {
  return Kept([&](FileContext& made) {
    made.action = FileAction::Naming;
    made.name_rule = rule;
    made.name_part = std::string(part);
  });
}

std::shared_ptr<const FileContext> KeepFileContext(
    const FileContext& context, int channel, bool output, FileAction action,
    std::string_view path) noexcept {
  return Kept([&](FileContext& made) {
    // The whole copy comes first because it would overwrite the fields set below; the target, host
    // result, link owner and name rule stay as `context` had them.
    made = context;
    made.channel = channel;
    made.output = output;
    made.action = action;
    made.path = std::string(path);
  });
}

}  // namespace borderwright
