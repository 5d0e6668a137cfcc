// The class Codec and the functions Lumbo.Codec.readImage and writeImage,
// which read and write image files through the codec registry.
#include "CodecBindings.hh"

#include <iostream>
#include <memory>
#include <string>

#include "ScriptBinding.hh"
#include "ScriptImage.hh"
#include "codecs/Codecs.hh"
#include "codecs/SafeFileOutput.hh"

namespace lumbo::bindings {

using ScriptBinding::Optional;

// A file that receives several images (TIFF pages). The pages go to a
// temporary file that replaces the target only when the object is deleted or
// collected after at least one page was written; until then, and when no
// page could be written, an existing file stays as it was. finish()
// completes the temporary file first, so that a script can complete several
// files before any of them replaces an older one; discard() drops it.
struct ScriptCodec {
  ~ScriptCodec() { close(); }

  // Completes the file under its temporary name; true when it holds every
  // page written. A second call gives the first call's result.
  bool finish() {
    if (finished)
      return complete;
    finished = true;
    writer.reset();  // the writer finishes its pages first
    if (!opened)
      return false;  // the file said why when it was opened
    if (!wrote) {
      if (!file.failed())
        std::cerr << "lumbo: Codec: " << name << ": no page was written, the file is left as it was"
                  << std::endl;
      return false;
    }
    complete = file.finish();
    if (!complete && !file.failed())
      std::cerr << "lumbo: Codec: " << name << ": the file could not be completed" << std::endl;
    return complete;
  }

  // Completes the file and puts it in place; true when it now holds the
  // pages written. A second call gives the first call's result.
  bool close() {
    if (closed)
      return completed;
    closed = true;
    completed = finish() && file.commit();
    if (!completed)
      file.discard();  // the target stays as it was
    return completed;
  }

  // Drops the file; the target stays as it was.
  void discard() {
    if (closed)
      return;
    closed = finished = discarded = true;
    writer.reset();
    file.discard();
  }

  std::string name;
  codecs::SafeFileOutput file;
  bool opened = false;
  bool wrote = false;
  bool finished = false;
  bool complete = false;
  bool closed = false;
  bool completed = false;
  bool discarded = false;
  std::unique_ptr<ImageCodec> writer;  // null: the format holds one image per file
};

namespace {

ScriptCodec* newCodec(ScriptBinding::CString name) {
  std::string file = name;
  std::unique_ptr<ScriptCodec> codec(new ScriptCodec);
  const std::string prefix = codecs::splitCodecPrefix(file);
  codec->name = file;
  codec->opened = codec->file.open(file, "Codec");
  if (codec->opened)
    codec->writer.reset(
        codecs::openMultiWriter(codec->file.stream(), prefix, codecs::fileExtension(file), ""));
  return codec.release();
}

// The page index is implied by the order of the calls.
bool writeMultiImage(ScriptCodec& codec, ScriptImage& image, int quality, std::string compress,
                     ScriptBinding::Whole pageIndex) {
  if (!codec.writer)
    return false;
  const bool written = codec.writer->writeMultiImage(image, quality, compress);
  codec.wrote = codec.wrote || written;
  return written;
}

bool finishCodec(ScriptCodec& codec) {
  return codec.finish();
}

void discardCodec(ScriptCodec& codec) {
  codec.discard();
}

int readImage(ScriptBinding::CString file, ScriptImage& image, std::string decompress,
              ScriptBinding::Whole index) {
  return codecs::readFromFile(file, image, decompress, index);
}

bool writeImage(ScriptBinding::CString file, ScriptImage& image, Optional<int> quality,
                Optional<std::string> compress) {
  return codecs::writeToFile(file, image, quality.value_or(80), compress.value_or(""));
}

const luaL_Reg fileFunctions[] = {
    {"readImage", ScriptBinding::bound<readImage>},
    {"writeImage", ScriptBinding::bound<writeImage>},
    {nullptr, nullptr},
};

const ScriptBinding::Method codecClassFunctions[] = {
    {"new", ScriptBinding::bound<newCodec>},
};

const ScriptBinding::Method codecMethods[] = {
    {"delete", ScriptBinding::closeObject<ScriptCodec>},
    {"__gc", ScriptBinding::collectObject<ScriptCodec>},
    {"writeMultiImage", ScriptBinding::bound<writeMultiImage>},
    {"finish", ScriptBinding::bound<finishCodec>},
    {"discard", ScriptBinding::bound<discardCodec>},
};

}  // namespace

void registerCodecClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptCodec>(L, "Lumbo");
  // Registered under the dotted name, so the functions land in the class
  // table Lumbo.Codec and the table is known to require as "Lumbo.Codec".
  luaL_register(L, "Lumbo.Codec", fileFunctions);
  lua_pop(L, 1);
  ScriptBinding::registerClassFunctions<ScriptCodec>(L, codecClassFunctions);
  ScriptBinding::registerMethods<ScriptCodec>(L, codecMethods);
}

}  // namespace lumbo::bindings
