# FoxPro index files through Perl's XBase::Index (libdbd-xbase-perl), for the index interop tests.
#   walk FILE TAG TYPE     every (key, record) in index order, one "key<TAB>record" line each
#   seek FILE TAG TYPE     for each key on standard input, the first (key, record) at or after it
#   create DBF IDX COLUMN  an uncompressed .idx over COLUMN (XBase::idx->create)
# TAG is a .cdx tag name, "-" for an uncompressed .idx, "=" for a compact .idx. TYPE is C
# (keys printed as hex without trailing blanks; seek keys given so) or N (numbers).
use strict;
use warnings;
no warnings 'uninitialized';
use XBase;
use XBase::Index;

my ($command, $file, $tag, $type) = @ARGV;

if ($command eq 'create') {
	my ($dbf, $idx, $column) = ($file, $tag, $type);
	my $table = XBase->new($dbf) or die XBase->errstr;
	XBase::idx->create($table, $idx, $column) or die "create failed\n";
	print "created\n";
	exit 0;
}

my $index;
if ($tag eq '-') {
	$index = XBase::Index->new($file, type => $type) or die XBase::Index->errstr;
} elsif ($tag eq '=') {
	# A compact .idx is one compact tree whose header is at 0: the .cdx reader with a tag
	# already named skips the directory.
	$index = bless { 'tag' => '=' }, 'XBase::cdx';
	$index->open(name => $file) or die XBase::Index->errstr;
} else {
	$index = XBase::Index->new($file, tag => $tag, type => $type) or die XBase::Index->errstr;
}
$index->{'key_type'} = ($type eq 'C' ? 0 : 1);

sub show {
	my ($key, $value) = @_;
	if ($type eq 'C') {
		$key =~ s/[ \000]+$//;
		return unpack('H*', $key) . "\t$value";
	}
	return "$key\t$value";
}

if ($command eq 'walk') {
	$index->prepare_select;
	my $count = 0;
	while (my ($key, $value) = $index->fetch) {
		print show($key, $value), "\n";
		die "endless walk\n" if ++$count > 1000000;
	}
} elsif ($command eq 'seek') {
	while (my $line = <STDIN>) {
		chomp $line;
		my $key = $type eq 'C' ? pack('H*', $line) : $line;
		$index->prepare_select_eq($key);
		my ($found, $value) = $index->fetch;
		print defined $value ? show($found, $value) : "END", "\n";
	}
}
