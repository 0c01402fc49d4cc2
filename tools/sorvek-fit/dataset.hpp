// From a CSV table to the observations of each fit: which columns hold the
// stock, the recruitment, the year, the selection and the group; which rows
// are fitted and which are left out; the numbers, checked cell by cell.
#ifndef SORVEK_TOOLS_FIT_DATASET_HPP
#define SORVEK_TOOLS_FIT_DATASET_HPP

#include <string>
#include <vector>

#include "csv_table.hpp"

namespace srk::cli {

// Column names given on the command line; empty means find it by name.
struct column_names {
  std::string stock, recruits, year, select, group;
};

struct observation {
  double stock;
  double recruits;
  bool used;          // fitted; otherwise shown as left out
  std::string label;  // the year as written, or "line N" without a year column
  int line;           // where its row starts in the input
};

struct group_data {
  std::string name;  // the group's value; empty when there is no group column
  std::vector<observation> obs;
  std::vector<std::string> left_out;  // labels of rows not fitted, in order
};

struct dataset {
  std::string source;
  // The header names of the columns used, as written; empty if none.
  std::string stock, recruits, year, select, group;
  std::vector<group_data> groups;  // in the order they first appear
  std::vector<long> exclude_unmatched;  // --exclude years not in the data
};

// The names a column is found by when no option names it; compared with
// each header after lower-casing, dropping a trailing "(unit)" or "[unit]",
// and turning spaces and hyphens into underscores.
extern const std::vector<std::string> kStockNames;
extern const std::vector<std::string> kRecruitNames;
extern const std::vector<std::string> kYearNames;

// Rows flagged 0 in the selection column, or whose year is in `exclude`,
// are left out. A fitted row needs a stock and a recruitment that are
// positive finite numbers; a left-out row may have them missing (empty or
// NA), and is then not shown at all. Throws data_error naming the cell.
dataset build_dataset(const csv_table& table, const column_names& names,
                      const std::vector<long>& exclude);

// A number as spreadsheets write it: optional sign, digits, a decimal point,
// an exponent; with a semicolon or tab delimiter also a decimal comma.
// Returns false for anything else, including inf and nan.
bool parse_number(const std::string& text, bool decimal_comma, double& out);

}  // namespace srk::cli

#endif
