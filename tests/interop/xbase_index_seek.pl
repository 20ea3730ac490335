#!/usr/bin/perl
# Seeks keys in an index through Perl's XBase::Index (DBD::XBase), an implementation that
# shares nothing with the driver: xbase_index_seek.pl INDEX TAG LIST. TAG is "-" for single-index
# files. LIST holds "recno<TAB>key" lines; prints "checked N missing M", then each line missed.
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $list) = @ARGV;
my @opts = $tag eq '-' ? (type => 'C') : (tag => $tag);
my $index = XBase::Index->new($file, @opts) or die XBase::Index->errstr;
open(my $in, '<', $list) or die "$list: $!";
my ($checked, $missing, @report) = (0, 0);
while (my $line = <$in>) {
	chomp $line;
	my ($recno, $key) = split /\t/, $line, 2;
	next unless defined $key;
	$checked++;
	(my $want = $key) =~ s/ +$//;
	$index->prepare_select_eq($key);
	my $found = 0;
	while (my ($k, $v) = $index->fetch) {
		$k =~ s/ +$//;
		last if $k gt $want;
		if ($k eq $want and $v == $recno) { $found = 1; last; }
	}
	unless ($found) { $missing++; push @report, $line; }
}
print "checked $checked missing $missing\n";
print "$_\n" for @report;
