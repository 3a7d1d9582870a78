// Load and unload, in the order a loader runs them: static construction,
// process attach ... process detach, static destruction.
#pragma once

namespace tessorin::core {

void StaticConstruct();
void ProcessAttach() noexcept;
void ProcessDetach() noexcept;
void StaticDestroy() noexcept;

// The whole of a load and of an unload, as the shared object's hooks and the
// tests run them.
void LibraryLoad() noexcept;
void LibraryUnload() noexcept;

}  // namespace tessorin::core
