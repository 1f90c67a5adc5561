#pragma once
// Default answers of the fake, one function per area of the maker's services.
// Each area's file registers its function with QV_FAKE_DEFAULTS so that the
// standalone tool serves it; tests call the functions they need directly.

#include "fakes/fake_services.h"

namespace qv::test {

using DefaultsFn = void (*)(FakeServices&);

struct DefaultsRegistrar {
  DefaultsRegistrar(const char* area, DefaultsFn fn);
};

// Every registered area (the tool links the whole fake library, so all are there).
void add_all_defaults(FakeServices& fake);

// Note service under /api/openapi: token check, note fetch, link clipping, meeting notes.
void add_note_service_defaults(FakeServices& fake);
// Upload signing under /oss and the presigned PUT target under /put.
void add_upload_defaults(FakeServices& fake);
// Translation: echoes the text tagged with the target language.
void add_translation_defaults(FakeServices& fake);

}  // namespace qv::test

#define QV_FAKE_DEFAULTS_CAT2(a, b) a##b
#define QV_FAKE_DEFAULTS_CAT(a, b) QV_FAKE_DEFAULTS_CAT2(a, b)
// Registers `fn` as the default answers of one area for the standalone tool.
#define QV_FAKE_DEFAULTS(area, fn) \
  static const ::qv::test::DefaultsRegistrar QV_FAKE_DEFAULTS_CAT(qv_fake_defaults_, __LINE__)(area, fn)
