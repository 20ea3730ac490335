# DBD::ODBC (libdbd-odbc-perl) against the driver through unixODBC, for the DBD::ODBC interop test.
#   dbd_odbc_peer.pl code-pages DRIVER DIRECTORY
#       the tables and texts of DIRECTORY/cases.json (dbd_odbc_tables.py make): read every
#       character, search with = and a placeholder, UPDATE and INSERT non-ASCII text
#   dbd_odbc_peer.pl round-trip DRIVER DIRECTORY CREATETYPE
#       DBD::ODBC's own test-suite steps: CREATE TABLE from type_info rows, insert with
#       placeholders of each basic type, select, update, delete, DROP TABLE, and column_info,
#       table_info and type_info_all
# Prints one line per check: "OK <case> <check>" or "FAIL <case> <check> <details>".
use strict;
use warnings;
no warnings 'uninitialized';
use DBI qw(:sql_types);
use Encode qw(encode decode);
use JSON::PP;

binmode STDOUT, ':encoding(UTF-8)';
my ($command, $driver, $directory, $create_type) = @ARGV;

sub report {
	my ($ok, $case, $check, $details) = @_;
	print(($ok ? 'OK' : 'FAIL'), " $case $check", ($ok || !defined $details ? '' : " $details"), "\n");
}

sub connect_to {
	my ($type) = @_;
	return DBI->connect("dbi:ODBC:DRIVER=$driver;Database=$directory;CreateType=$type", '', '',
		{RaiseError => 1, PrintError => 0, AutoCommit => 1, LongReadLen => 65536});
}

sub show { return join('|', map { defined $_ ? $_ : 'undef' } @_); }

if ($command eq 'code-pages') {
	open(my $f, '<:raw', "$directory/cases.json") or die "cases.json: $!";
	my $cases = JSON::PP->new->utf8->decode(do { local $/; <$f> });
	my $dbh = connect_to('DBASE3');
	# A Unicode build of DBD::ODBC binds Perl characters (SQL_WCHAR); else the narrow side is
	# UTF-8 bytes: text goes in encoded and comes out decoded.
	my $unicode = $dbh->{odbc_has_unicode};
	my $in = sub { return $unicode ? $_[0] : encode('UTF-8', $_[0]); };
	my $out = sub { return defined $_[0] ? ($unicode ? $_[0] : decode('UTF-8', $_[0])) : undef; };
	for my $page (sort keys %$cases) {
		my $c = $cases->{$page};
		my $t = $c->{table};
		eval {
			my $rows = $dbh->selectall_arrayref("SELECT name, notes FROM $t");
			my @got = map { my ($n, $m) = map { $out->($_) } @$_; $n =~ s/ +$//; "$n=$m" } @$rows;
			my @want = map { "$c->{names}[$_]=$c->{memos}[$_]" } 0 .. 1;
			report("@got" eq "@want", $page, 'read', "@got");

			my $sth = $dbh->prepare("SELECT notes FROM $t WHERE name = ?");
			$sth->execute($in->($c->{names}[1]));
			my @found = map { $out->($_->[0]) } @{$sth->fetchall_arrayref};
			report("@found" eq $c->{memos}[1], $page, 'search', "@found");

			my $n = $dbh->do("UPDATE $t SET name = ? WHERE name = ?", undef, $in->($c->{renamed}), $in->($c->{names}[1]));
			report($n == 1, $page, 'update', $n);
			$n = $dbh->do("INSERT INTO $t (name, notes) VALUES (?, ?)", undef, map { $in->($_) } @{$c->{inserted}});
			report($n == 1, $page, 'insert', $n);

			$sth = $dbh->prepare("SELECT count(*) FROM $t WHERE name = ? AND notes = ?");
			$sth->execute(map { $in->($_) } @{$c->{inserted}});
			my ($count) = $sth->fetchrow_array;
			report($count == 1, $page, 'read back', $count);
			1;
		} or report(0, $page, 'run', $@);
	}
	$dbh->disconnect;
	exit 0;
}

# ---- round-trip: the steps of DBD::ODBC's t/ suite (its ODBCTEST.pm picks each column's type
# as the first type_info row of a list of SQL types, and builds the DDL from CREATE_PARAMS).
my $case = $create_type;
my $dbh = connect_to($create_type);
my @columns = (
	['COL_A', [SQL_INTEGER, SQL_SMALLINT, SQL_NUMERIC, SQL_DECIMAL], 9],
	['COL_B', [SQL_VARCHAR, SQL_CHAR], 20],
	['COL_C', [SQL_LONGVARCHAR], 0],
	['COL_D', [SQL_TYPE_DATE, SQL_DATE], 0],
	['COL_E', [SQL_DOUBLE, SQL_FLOAT, SQL_NUMERIC, SQL_DECIMAL], 12],
	['COL_F', [SQL_BIT], 0],
);
my (@ddl, @types);
for my $col (@columns) {
	my ($name, $sql_types, $size) = @$col;
	my $info = $dbh->type_info($sql_types);
	unless ($info) { report(0, $case, 'type_info', "no type for $name"); exit 0; }
	my $params = $info->{CREATE_PARAMS} // '';
	my $decl = $info->{TYPE_NAME};
	if ($params =~ /scale/i) { $decl .= "($size,2)"; }
	elsif ($params =~ /length|precision|max/i) { $decl .= "($size)"; }
	push @ddl, "$name $decl";
	push @types, $info->{DATA_TYPE};
}
eval { $dbh->do('DROP TABLE PERL_DBD_TEST') };  # left by an earlier run: the suite does the same
my $ok = eval { $dbh->do('CREATE TABLE PERL_DBD_TEST (' . join(', ', @ddl) . ')'); 1 };
report($ok, $case, 'create', $@ . ' ' . join(', ', @ddl));
exit 0 unless $ok;

my @rows = (
	[1, "Cr\xc3\xa8me", 'A memo value ' x 30, '1998-05-13', 3.25, 1],
	[2, "it's", 'short', '2024-02-29', -1234.5, 0],
	[3, 'nulls', 'm', undef, 0.5, undef],  # VFP I, B and M columns without a null flag hold no NULL
);
eval {
	my $sth = $dbh->prepare('INSERT INTO PERL_DBD_TEST (COL_A, COL_B, COL_C, COL_D, COL_E, COL_F) VALUES (?, ?, ?, ?, ?, ?)');
	for my $row (@rows) {
		for my $i (0 .. $#$row) { $sth->bind_param($i + 1, $row->[$i], {TYPE => $types[$i]}); }
		$sth->execute;
	}
	report(1, $case, 'insert');
	1;
} or report(0, $case, 'insert', $@);

sub normal {
	my ($row) = @_;
	my @r = @$row;
	$r[1] =~ s/ +$// if defined $r[1];
	$r[4] = 0 + $r[4] if defined $r[4];
	$r[0] = 0 + $r[0];
	return show(@r);
}

eval {
	my $sth = $dbh->prepare('SELECT COL_A, COL_B, COL_C, COL_D, COL_E, COL_F FROM PERL_DBD_TEST ORDER BY COL_A');
	$sth->execute;
	report("@{$sth->{NAME}}" eq 'COL_A COL_B COL_C COL_D COL_E COL_F', $case, 'names', "@{$sth->{NAME}}");
	report($sth->{NUM_OF_FIELDS} == 6, $case, 'fields', $sth->{NUM_OF_FIELDS});
	my @got = map { normal($_) } @{$sth->fetchall_arrayref};
	my @want = map { normal($_) } @rows;
	report(join("\n", @got) eq join("\n", @want), $case, 'select', join(' / ', @got));

	$sth = $dbh->prepare('SELECT COL_B FROM PERL_DBD_TEST WHERE COL_A = ?');
	$sth->bind_param(1, 2, {TYPE => $types[0]});
	$sth->execute;
	my ($b) = $sth->fetchrow_array;
	$b =~ s/ +$//;
	report($b eq "it's", $case, 'placeholder select', $b);

	my $n = $dbh->do('UPDATE PERL_DBD_TEST SET COL_B = ?, COL_E = ? WHERE COL_A = ?', undef, 'updated', 7.5, 1);
	my ($ub, $ue) = $dbh->selectrow_array('SELECT COL_B, COL_E FROM PERL_DBD_TEST WHERE COL_A = 1');
	$ub =~ s/ +$//;
	report($n == 1 && $ub eq 'updated' && $ue == 7.5, $case, 'update', show($n, $ub, $ue));

	$n = $dbh->do('DELETE FROM PERL_DBD_TEST WHERE COL_A = ?', undef, 2);
	my ($count) = $dbh->selectrow_array('SELECT count(*) FROM PERL_DBD_TEST');
	report($n == 1 && $count == 2, $case, 'delete', show($n, $count));
	1;
} or report(0, $case, 'select', $@);

eval {
	my $sth = $dbh->column_info(undef, undef, 'PERL_DBD_TEST', '%');
	my @cols = map { "$_->{COLUMN_NAME}:$_->{DATA_TYPE}" } @{$sth->fetchall_arrayref({})};
	my @want = map { "$columns[$_][0]:$types[$_]" } 0 .. $#columns;
	report("@cols" eq "@want", $case, 'column_info', "@cols");

	$sth = $dbh->table_info(undef, undef, 'PERL_DBD_TEST', 'TABLE');
	my @tables = map { $_->{TABLE_NAME} } @{$sth->fetchall_arrayref({})};
	report("@tables" =~ /^PERL_DBD_TEST$/i, $case, 'table_info', "@tables");

	my $all = $dbh->type_info_all;
	my $index = $all->[0];
	my @named = grep { defined $index->{$_} } qw(TYPE_NAME DATA_TYPE COLUMN_SIZE CREATE_PARAMS NULLABLE SEARCHABLE);
	my %seen = map { ($_->[$index->{DATA_TYPE}] => 1) } @$all[1 .. $#$all];
	my $complete = @named == 6 && !grep { !$seen{$_} } @types;
	report($complete, $case, 'type_info_all', show(@named, sort keys %seen));
	1;
} or report(0, $case, 'catalog', $@);

eval {
	$dbh->do('DROP TABLE PERL_DBD_TEST');
	my $sth = $dbh->table_info(undef, undef, 'PERL_DBD_TEST', 'TABLE');
	my $left = @{$sth->fetchall_arrayref};
	report($left == 0, $case, 'drop', $left);
	1;
} or report(0, $case, 'drop', $@);
$dbh->disconnect;
