// Stands in for gnuplot where the real one cannot run (Windows under Wine): built for Linux and
// for Windows from this one source, so that the report's page is the same on both. For each
// `set output "NAME"` in the script (the only argument, in the working folder) it writes NAME as
// an SVG document naming the chart and what it plots, and its messages as gnuplot would: on
// standard error, failing with status 1 when the script cannot be read.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::ifstream script(argc == 2 ? argv[1] : "");
    if (!script) {
        std::fprintf(stderr, "line 0: Cannot load input from '%s'\n", argc == 2 ? argv[1] : "");
        return 1;
    }
    const std::string kOutput = "set output \"";
    std::string line, name;
    std::ofstream chart;
    while (std::getline(script, line)) {
        if (line.rfind(kOutput, 0) == 0) {
            name = line.substr(kOutput.size(), line.find('"', kOutput.size()) - kOutput.size());
            chart.open(name, std::ios::binary);
            chart << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                     "viewBox=\"0 0 720 320\" id=\"chart\">\n<title>"
                  << name << "</title>\n";
        } else if (line.rfind("plot ", 0) == 0 && chart.is_open()) {
            chart << "<text x=\"10\" y=\"20\">" << line.size() << " characters plotted</text>\n";
        } else if (line == "unset output" && chart.is_open()) {
            chart << "</svg>\n";
            chart.close();
        }
    }
    return 0;
}
