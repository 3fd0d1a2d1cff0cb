# Builds the command `zygotab` without R: the engine's sources (every
# src/*.cpp but the R front end's, r_* and init.cpp) and the command's
# (cli_*), with libdeflate where it is found and zlib. From the checkout:
#   make -f tools/zygotab.mk            # ./zygotab
#   make -f tools/zygotab.mk PREFIX=/usr/local install
SRC := src
ENGINE := $(filter-out $(SRC)/r_% $(SRC)/init.cpp $(SRC)/cli_%,$(wildcard $(SRC)/*.cpp))
CLI := $(wildcard $(SRC)/cli_*.cpp)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
CXX ?= g++
CXXFLAGS ?= -O2
PREFIX ?= /usr/local
DEFLATE := $(shell printf '\043include <libdeflate.h>\nint main(){return !libdeflate_alloc_decompressor();}\n' \
  | $(CXX) -x c++ - -o /dev/null -ldeflate 2>/dev/null && echo yes)
ifeq ($(DEFLATE),yes)
  DEFLATE_FLAGS := -DZYGOTAB_HAVE_LIBDEFLATE
  DEFLATE_LIBS := -ldeflate
endif
OBJ := build/zygotab

zygotab: $(patsubst $(SRC)/%.cpp,$(OBJ)/%.o,$(ENGINE) $(CLI))
	$(CXX) $(CXXFLAGS) -o $@ $^ $(DEFLATE_LIBS) -lz -Wl,-Bstatic -lRmath -Wl,-Bdynamic -lm -pthread

$(OBJ)/%.o: $(SRC)/%.cpp $(wildcard $(SRC)/*.h) DESCRIPTION
	@mkdir -p $(OBJ)
	$(CXX) -std=c++17 $(CXXFLAGS) $(DEFLATE_FLAGS) -DZYGOTAB_VERSION='"$(VERSION)"' -c $< -o $@

install: zygotab
	install -d $(PREFIX)/bin
	install -m 755 zygotab $(PREFIX)/bin/zygotab

clean:
	rm -rf $(OBJ) zygotab

.PHONY: install clean
