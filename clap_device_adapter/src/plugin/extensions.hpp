#pragma once
// The extension tables the instance offers, looked up by id.

namespace kestrane {

// Byte-for-byte match of `id` (with its NUL) against the offered ids; the
// configurable-ports ids only when `configurable` is true. "clap.gui" is not
// offered until the plug-in has an editor.
const void* extension_for(const char* id, bool configurable);

}  // namespace kestrane
