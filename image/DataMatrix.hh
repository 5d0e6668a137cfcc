// A two-dimensional matrix stored as an array of columns (cell (x, y) is
// columns[x][y]) that either owns its cells or views another matrix's cells.
// Users (contour tracing, distance and foreground matrices) derive from it
// and fill the cells themselves; no constructor initialises them.
#pragma once

#include <cstddef>

namespace lumbo {

template <typename T>
class DataMatrix {
 public:
  unsigned width;
  unsigned height;
  T** columns;       // width pointers, each to height cells
  bool ownsColumns;  // false for a view; the pointer array is always ours

  // An owning matrix of uninitialised cells.
  DataMatrix(unsigned w, unsigned h) : width(w), height(h), columns(new T*[w]), ownsColumns(true) {
    unsigned made = 0;
    try {
      for (; made < w; ++made)
        columns[made] = new T[h];
    } catch (...) {
      for (unsigned i = 0; i < made; ++i)
        delete[] columns[i];
      delete[] columns;
      throw;
    }
  }

  // A view of the whole of another matrix: shares its cells.
  DataMatrix(const DataMatrix& source)
      : width(source.width),
        height(source.height),
        columns(new T*[source.width]),
        ownsColumns(false) {
    for (unsigned i = 0; i < width; ++i)
      columns[i] = source.columns[i];
  }

  // A view of the rectangle (x, y, w, h) of another matrix, which must lie
  // inside it: column i is the source's column x + i from its cell y.
  DataMatrix(const DataMatrix& source, unsigned x, unsigned y, unsigned w, unsigned h)
      : width(w), height(h), columns(new T*[w]), ownsColumns(false) {
    for (unsigned i = 0; i < w; ++i)
      columns[i] = source.columns[x + i] + y;
  }

  DataMatrix& operator=(const DataMatrix&) = delete;

  virtual ~DataMatrix() {
    if (ownsColumns)
      for (unsigned i = 0; i < width; ++i)
        delete[] columns[i];
    delete[] columns;
  }

  T* operator[](unsigned x) { return columns[x]; }
  const T* operator[](unsigned x) const { return columns[x]; }
  T& at(unsigned x, unsigned y) { return columns[x][y]; }
  const T& at(unsigned x, unsigned y) const { return columns[x][y]; }

 protected:
  // For derived views that fill the fields themselves (ownsColumns false;
  // columns must then come from new T*[width]).
  DataMatrix() : width(0), height(0), columns(nullptr), ownsColumns(false) {}
};

}  // namespace lumbo
