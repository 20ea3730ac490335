/* The lower bound for the filtered count: read the table's bytes and parse one numeric field
   per record in a plain loop. bench/raw_scan FILE OFFSET WIDTH THRESHOLD prints the count of
   active records whose field (at OFFSET within the record, WIDTH bytes) exceeds THRESHOLD. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static double parse_field(const unsigned char* p, int width) {
  double v = 0, scale = 0;
  int neg = 0;
  for (int i = 0; i < width; ++i) {
    unsigned char c = p[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (scale) scale *= 10;
    } else if (c == '.') {
      scale = 1;
    } else if (c == '-') {
      neg = 1;
    }
  }
  if (scale) v /= scale;
  return neg ? -v : v;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: raw_scan FILE OFFSET WIDTH THRESHOLD\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 32) {
    perror(argv[1]);
    return 1;
  }
  const unsigned char* m = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  unsigned n = m[4] | m[5] << 8 | m[6] << 16 | (unsigned)m[7] << 24;
  unsigned header = m[8] | m[9] << 8, reclen = m[10] | m[11] << 8;
  int off = atoi(argv[2]), width = atoi(argv[3]);
  double threshold = atof(argv[4]);
  unsigned long count = 0;
  for (unsigned i = 0; i < n; ++i) {
    size_t pos = header + (size_t)i * reclen;
    if (pos + reclen > (size_t)st.st_size) break;
    const unsigned char* r = m + pos;
    if (r[0] != '*' && parse_field(r + off, width) > threshold) ++count;
  }
  printf("%lu\n", count);
  return 0;
}
