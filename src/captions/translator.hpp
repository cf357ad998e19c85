// What live captions need of caption translation: a translator per target
// language that turns one English text into that language with the glossary,
// and the session's cache of them. The translation models themselves live
// elsewhere; a live start is given a way to make the cache, and without one
// an enabled translated output cannot start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "captions/settings.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"

namespace captions::translate {

class Translator {
 public:
  virtual ~Translator() = default;
  // The translation of one English text with the glossary applied; gives up
  // with core::cancelled() once `cancel` is set.
  virtual core::Result<std::string> translate(std::string_view english, const core::blocking::CancelToken& cancel) = 0;
  // Rebuilds the glossary of this translator's language from `terms`.
  virtual void set_glossary(const std::vector<Term>& terms) = 0;
};

// The loaded translators of one session, keyed by language and size.
class Translators {
 public:
  virtual ~Translators() = default;
  // The cached translator, loaded on first use; the failure is one sentence.
  virtual core::Result<Translator*> get_or_load(std::string_view language, bool large) = 0;
  // Every cached translator rebuilds its glossary from `terms`; later loads use them.
  virtual void set_glossary(const std::vector<Term>& terms) = 0;
};

// Makes a session's cache from the models folder and the glossary.
using TranslatorsFactory =
    std::function<std::unique_ptr<Translators>(const std::filesystem::path& models_folder, std::vector<Term> glossary)>;

}  // namespace captions::translate
