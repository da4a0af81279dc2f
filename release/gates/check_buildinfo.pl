#!/usr/bin/perl
# Reads a build record with dpkg's own parsers, as dpkg reads a .buildinfo:
# the fields (Dpkg::Control), Installed-Build-Depends as relations that each
# name one exact version (Dpkg::Deps), and the Checksums-* fields
# (Dpkg::Checksums); with DIR, every file they list must be in DIR with that
# size and checksum.
# Usage: check_buildinfo.pl BUILDINFO [DIR]
use strict;
use warnings;
use Dpkg::Control;
use Dpkg::Deps;
use Dpkg::Checksums;

my ($path, $dir) = @ARGV;
my $control = Dpkg::Control->new(type => CTRL_FILE_BUILDINFO);
$control->load($path) or die "$path: dpkg cannot read it\n";
for my $field (qw(Format Source Version Build-Architecture Installed-Build-Depends Checksums-Sha256)) {
    die "$path: no $field\n" unless defined $control->{$field};
}
my $depends = deps_parse($control->{'Installed-Build-Depends'}, reduce_arch => 0, build_dep => 1)
    or die "$path: Installed-Build-Depends is not a list of relations\n";
my @relations = $depends->get_deps();
for my $relation (@relations) {
    die "$path: " . $relation->output() . " names no exact version\n"
        unless $relation->isa('Dpkg::Deps::Simple') && ($relation->{relation} // '') eq '=';
}
my $checksums = Dpkg::Checksums->new();
$checksums->add_from_control($control, use_files_for_md5 => 0);
my @files = $checksums->get_files();
die "$path: lists no file\n" unless @files;
if (defined $dir) {
    for my $file (@files) {
        my $copy = Dpkg::Checksums->new();
        $copy->add_from_file("$dir/$file", key => $file, checksums => ['sha256']);
        die "$path: $file differs from its record\n"
            unless $copy->get_checksum($file, 'sha256') eq $checksums->get_checksum($file, 'sha256')
                && $copy->get_size($file) == $checksums->get_size($file);
    }
}
printf "%s: read by dpkg's parsers, %d packages, %d files%s\n", $path, scalar @relations, scalar @files,
    defined $dir ? ', each as recorded' : '';
