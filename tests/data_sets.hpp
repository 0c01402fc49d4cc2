// The bundled real data sets (examples/data/*.csv: year,stock,recruits), read
// as single-precision values, the way a host of the C entry holds them.
#ifndef SORVEK_TESTS_DATA_SETS_HPP
#define SORVEK_TESTS_DATA_SETS_HPP

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace srk::testdata {

struct data_set {
  std::string name;
  std::vector<int32_t> year;
  std::vector<float> stock;
  std::vector<float> recruits;
};

inline data_set read_data_set(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  data_set d{name, {}, {}, {}};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    std::string year, s, r;
    std::getline(row, year, ',');
    std::getline(row, s, ',');
    std::getline(row, r, ',');
    d.year.push_back(static_cast<int32_t>(std::stol(year)));
    d.stock.push_back(std::strtof(s.c_str(), nullptr));
    d.recruits.push_back(std::strtof(r.c_str(), nullptr));
  }
  return d;
}

inline std::vector<data_set> all_data_sets(const std::string& dir) {
  std::vector<data_set> all;
  for (const char* name : {"skeena.csv", "cod_norway.csv", "karluk.csv",
                           "pink_alaska.csv", "prawn_exmouth.csv"})
    all.push_back(read_data_set(dir, name));
  return all;
}

}  // namespace srk::testdata

#endif
